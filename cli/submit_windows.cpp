// fiscal submit in the Windows build, which carries no HTTP client: the receipt service
// and its client are built natively (docs/service.md).
#include "cli/submit.h"

namespace fiscal::cli {

int Submit(const Submission&, bool, std::ostream&, std::ostream& err) {
  err << "fiscal: submit is not in this build; post the JSON to the service with any HTTP "
         "client (docs/service.md)\n";
  return 2;
}

}  // namespace fiscal::cli
