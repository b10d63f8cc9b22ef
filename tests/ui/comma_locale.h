#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <string>

namespace velmora::test {

// Switches LC_NUMERIC to a locale whose decimal point is a comma, built with localedef in a
// temporary folder, for as long as the object lives. The toolkit takes the process locale from the
// environment at start-up, so value texts must not depend on it. active() is false where no such
// locale could be made (the test then skips).
class ScopedCommaNumericLocale {
 public:
  ScopedCommaNumericLocale() : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
    if (!dir_.isValid()) return;
    QFile definition(dir_.filePath("comma.def"));
    if (!definition.open(QIODevice::WriteOnly)) return;
    definition.write("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    definition.close();
    QProcess::execute("localedef", {"-c", "-i", definition.fileName(), "-f", "UTF-8", dir_.filePath("comma.UTF-8")});
    qputenv("LOCPATH", dir_.path().toLocal8Bit());
    if (std::setlocale(LC_NUMERIC, "comma.UTF-8") == nullptr) return;
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    active_ = std::string(probe) == "1,5";
  }
  ~ScopedCommaNumericLocale() {
    std::setlocale(LC_NUMERIC, previous_.c_str());
    qunsetenv("LOCPATH");
  }
  ScopedCommaNumericLocale(const ScopedCommaNumericLocale&) = delete;
  ScopedCommaNumericLocale& operator=(const ScopedCommaNumericLocale&) = delete;

  bool active() const { return active_; }

 private:
  std::string previous_;
  QTemporaryDir dir_;
  bool active_ = false;
};

}  // namespace velmora::test
