#pragma once
// The amount scaler behind AjustarDecimales.
//
// Turns a decimal amount typed by the host into the digit string with n implied
// decimals that the printer's amount fields take:
//   - the decimal separator is the first "," of the text, or, only when the text holds
//     no comma, its first "." (a comma anywhere wins over every point);
//   - separator inside the text: the integer part as typed, then the fraction padded
//     with zeros and cut to n digits (dropped decimals are not rounded; nothing is
//     checked or converted, so a sign or any other character passes through);
//   - no separator, or the separator last: the text is read as a number in the number
//     format, multiplied by 10^n in double precision and written back as the automation
//     conversion writes a double (plain digits up to 10^15, exponent form beyond).
// A text that cannot be read, a product that overflows and a text of more than 32767
// characters raise error 100 ("Error en trama de datos") and leave the text unchanged.
#include "base/text.h"
#include "platform/number_format.h"

namespace fiscal {

void ScaleAmount(Text& cifra, int n, const NumberFormat& format);

}  // namespace fiscal
