#pragma once

// The board's details, each written once: the captions and the farewell text both use them.
// All three are fictional: a 555 number, a zone that no mail network has, a reserved domain.
#define TAV0LIN_PHONE_NUMBER "555-010274"
#define TAV0LIN_NODE_ADDRESS "7:555/13"
#define TAV0LIN_WEB_ADDRESS "www.tav0lin.example"
