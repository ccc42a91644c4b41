// Whether the game is running, asked before anything is downloaded: a player
// told at once can close it and start again, rather than learn it at the
// replacement after every download has come (the music file alone is 50 MB).
// The contact request comes after it, so that a bad connection, tried again
// for up to a minute, does not keep the player waiting for this answer.
#include "update/game_closed.h"

#include "net/held_files.h"
#include "platform/diagnostics.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "string_ids.h"

namespace netup {

bool CheckGameClosed(const PlannedStep&, RunState& run, RunContext& ctx) {
  IFileSystem& files = *ctx.ports.files;
  const Text game = JoinPath(run.m_strInstallDir, u"vrnwin.exe");
  if (!files.GetAttributes(game)) return true;  // a repair's to bring back: nothing runs it
  // Opened for writing without sharing, as the replacement will need it, and
  // closed at once, nothing written: a running program's file refuses that
  // (a sharing violation) even where reading it is still allowed.
  if (WhileHeld(files, ctx.ports.held, "open", game, [&] { return files.OpenAppend(game); })) return true;
  const uint32_t code = files.LastError().code;
  if (code != kErrSharingViolation && code != kErrLockViolation) {
    // Not a sign of the game (a read-only file, say): the replacement will
    // say what it finds then.
    Diagnostic("vrnwin.exe cannot be opened for writing: %s; going on.\n", DescribeSysError(code).c_str());
    return true;
  }
  Diagnostic("vrnwin.exe is in use (%s): the game seems to be running.\n", DescribeSysError(code).c_str());
  ctx.end.Report(IDS_GAME_RUNNING);
  return false;
}

}  // namespace netup
