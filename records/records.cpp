// The door's process-wide records, one of each, and the caller's names.
#include "callerrecord.h"
#include "doorconfig.h"
#include "doorstate.h"
#include "fieldtext.h"

CallerRecord CallerInfo;
DoorStateRecord DoorState;
DoorConfigRecord DoorConfig;

const std::string& NameForBbs() {
  return CallerInfo.BbsUserName.empty() ? CallerInfo.UserName : CallerInfo.BbsUserName;
}

std::string CallerCallName() {
  const std::string first = TrimBlanks(CallerInfo.FirstName);
  return first.empty() ? TrimBlanks(CallerInfo.UserName) : first;
}
