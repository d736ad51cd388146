// Which of the two libraries this file is: the build defines FISCAL_LIBRARY_NEWER for
// DAVEZAD.OCX and FISCAL_LIBRARY_OLDER for TRUVOFISCAL.OCX.
#include "packaging/library.h"

#if defined(FISCAL_LIBRARY_NEWER) == defined(FISCAL_LIBRARY_OLDER)
#error "define exactly one of FISCAL_LIBRARY_NEWER and FISCAL_LIBRARY_OLDER"
#endif

namespace fiscal::packaging {

const Library& ThisLibrary() {
#if defined(FISCAL_LIBRARY_OLDER)
  return LibraryOf(Edition::Older);
#else
  return LibraryOf(Edition::Newer);
#endif
}

}  // namespace fiscal::packaging
