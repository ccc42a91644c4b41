// The setup program's signature in the Windows build of netup-publish: not
// checked. The updater's own check needs the program on disk, out of the
// archive, which this build cannot inflate; the Linux build checks it, and so
// does netup-release.sh, which builds that one.
#include "tools/runtime_signature.h"

namespace netup {

SetupSignature CheckSetupSignature(IFileSystem&, const Text&, const ArchiveEntry&, const std::string&, const Text&) {
  SetupSignature result;
  result.problem = "the signature of redist/DXSETUP.exe was not checked: this Windows build of netup-publish "
                   "cannot read it from the archive (the Linux build checks it; so does signtool verify /pa on "
                   "the extracted file)";
  return result;
}

}  // namespace netup
