// The crash report sender's entry point.
#include "reporter/app.h"

wxIMPLEMENT_APP(reporter::ReporterApp);
