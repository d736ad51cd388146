#include "commands/amounts.h"

#include <cmath>
#include <optional>

#include "base/automation_error.h"

namespace fiscal {

namespace {
// Positions and lengths of the scaler are 16-bit.
constexpr size_t kMaxLength = 32767;
// The fraction is padded with this many zeros before it is cut.
constexpr size_t kPadding = 28;
}  // namespace

void ScaleAmount(Text& cifra, int n, const NumberFormat& format) {
  if (cifra.size() > kMaxLength) RaiseDataFrameError();
  const size_t length = cifra.size();
  size_t separator = cifra.find(',');  // 0-based here
  if (separator == Text::npos) separator = cifra.find('.');

  if (separator == Text::npos || separator + 1 == length) {
    bool overflow = false;
    const std::optional<double> value = ParseDouble(cifra, format, &overflow);
    if (!value) RaiseDataFrameError();
    const double product = *value * std::pow(10.0, n);
    if (!std::isfinite(product)) RaiseDataFrameError();
    cifra = FormatDouble(product, format);
    return;
  }

  Text fraction = cifra.substr(separator + 1);
  fraction.append(kPadding, '0');
  const size_t keep = n > 0 ? static_cast<size_t>(n) : 0;
  if (fraction.size() > keep) fraction.resize(keep);
  cifra = cifra.substr(0, separator) + fraction;
}

}  // namespace fiscal
