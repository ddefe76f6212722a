// The DOS version the door reports.
#include "dosversion.h"

namespace {

int testDosMajor = -1, testDosMinor = 0;

}  // namespace

void SetDosVersionForTest(int major, int minor) {
  testDosMajor = major;
  testDosMinor = minor;
}

void DosVersion(int& major, int& minor) {
  // Linux offers every DOS 3 service the door uses; report what the last DOS did.
  major = 6;
  minor = 22;
  if (testDosMajor >= 0) {
    major = testDosMajor;
    minor = testDosMinor;
  }
  if (major == 0) {
    major = 1;
    minor = 0;
  }
}
