// Un-installing the conversion from the backups the installation made.

#include "voskar.h"

namespace voskar {

using namespace dos;

void UninstallConversion() {
  ExcludeOtherRuns();
  // Finishing a run cut short needs that run's own steps, so the journal's version decides, not
  // DoomVersion.
  std::int16_t version = g_unfinished == kUnfinishedUninstall ? g_journal.version : DoomVersion;
  std::vector<conversion::Step> steps = conversion::UninstallSteps(version);
  CheckBeforeChange(kUnfinishedUninstall, steps);
  // Comes after the check, which may exit: a refused run must not start a record.
  RecordRunStart(kUnfinishedUninstall, steps);
  RunSteps(kUnfinishedUninstall, steps);
  ForgetRollbackCopies();
  RecordRunEnd();
  ForgetInstallRecord();
  PrintLine("Voskar TC should now be un-installed");
}

}  // namespace voskar
