// Whether the game is running, asked before anything is downloaded: a player
// told at once can close it and start again, rather than learn it at the
// replacement after every download has come (the music file alone is 50 MB).
// The contact request comes after it, so that a bad connection, tried again
// for half a minute, does not keep the player waiting for this answer.
#include "net/held_files.h"
#include "platform/diagnostics.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "string_ids.h"
#include "update/run.h"

namespace netup {

bool UpdateRun::CheckGameClosed() {
  IFileSystem& files = *m_ctx.ports.files;
  const Text game = GamePath(u"vrnwin.exe");
  if (!files.GetAttributes(game)) return true;  // a repair's to bring back: nothing runs it
  // Opened for writing without sharing, as the replacement will need it, and
  // closed at once, nothing written: a running program's file refuses that
  // (a sharing violation) even where reading it is still allowed.
  if (WhileHeld(files, m_ctx.ports.held, "open", game, [&] { return files.OpenAppend(game); })) return true;
  const uint32_t code = files.LastError();
  if (code != kErrSharingViolation && code != kErrLockViolation) {
    // Not a sign of the game (a read-only file, say): the replacement will
    // say what it finds then.
    Diagnostic("vrnwin.exe cannot be opened for writing: %s; going on.\n", DescribeSysError(code).c_str());
    return true;
  }
  Diagnostic("vrnwin.exe is in use (%s): the game seems to be running.\n", DescribeSysError(code).c_str());
  m_ctx.errors.Report(IDS_GAME_RUNNING);
  return false;
}

}  // namespace netup
