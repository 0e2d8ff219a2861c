// The one symbol of the library's front end that the player refers to. The page plays only its
// own module and keeps no song database.
#include <adplug/adplug.h>

CAdPlugDatabase* CAdPlug::database = nullptr;
