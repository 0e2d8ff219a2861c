// Placeholder until the SDL platform lands.
