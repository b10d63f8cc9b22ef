#pragma once

#include <QApplication>

namespace velmora {

// The application: sets the organisation name (nothing is stored under it; every setting lives
// in the configuration file), the application icon and the language, and runs the main window
// modally; its end ends the program.
class CVelmoraApp {
 public:
  CVelmoraApp(int& argc, char** argv);

  // Runs the main window and returns the process exit code.
  int InitInstance();

 private:
  QApplication application;
};

}  // namespace velmora
