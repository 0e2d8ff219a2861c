// Stands in for AdPlug's rad2.h, which declares the AdPlug wrapper the DOS program leaves out.
