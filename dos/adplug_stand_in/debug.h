// Stands in for AdPlug's debug.h: the DOS program keeps no log.
#define AdPlug_LogWrite(...)
