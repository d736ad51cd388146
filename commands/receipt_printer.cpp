/*
 * Turns each printer command into a body of one command byte and FS-separated fields, then sends
 * it and reads the outcome from the status flags. Command joins the two halves: Transact fills
 * Salida, runs the exchange and decodes the reply, and Result judges the flags that this left
 * behind. Amounts pass through the shared work field Cifra, so each scaling overwrites the one
 * before. Host texts are checked before scaling, marks and prefixes change them. Where the form of
 * a command depends on class and library, traits() selects the fields.
 */
#include "commands/receipt_printer.h"

#include <utility>

#include "base/automation_error.h"
#include "commands/amounts.h"
#include "link/frame.h"
#include "platform/decimal.h"
#include "platform/number_format.h"

namespace fiscal {

namespace {

// Header and footer lines: the longest text, and the shorter limits for efecto 1 or 3.
constexpr size_t kLineLimit = 40;
constexpr size_t kHeaderShortLimit = 10;
constexpr size_t kFooterShortLimit = 15;

constexpr char kSerialNumberCommand = static_cast<char>(0x80);

// The bytes that delimit a frame or its fields.
constexpr char kFramingBytes[] = {kSTX, kETX, kFS};

}  // namespace

// --- the skeleton -------------------------------------------------------------------

Text ReceiptPrinter::Body(char command, std::initializer_list<std::string_view> fields) {
  // Body(';', {a, b}) gives ';' FS a FS b. An empty field still gets its FS, so the fields after
  // it keep their positions.
  Text body(1, command);
  for (std::string_view field : fields) {
    body += kFS;
    body.append(field.data(), field.size());
  }
  return body;
}

// The mark is static because callers put string views of it into field lists; a temporary could be
// gone before Body copies it.
const Text& ReceiptPrinter::EmptyMark() {
  static const Text mark(1, kDEL);
  return mark;
}

// The order is fixed: Enviar takes Salida and fills Entrada, and the flags must be decoded before
// Result reads them. An exception in one step skips the rest, so Resp is then not set again.
void ReceiptPrinter::Transact(Text body, RespCopy copy) {
  Salida = std::move(body);
  Enviar();
  RepartirRespuesta();
  DecodificarEstados();
  if (copy == RespCopy::Repeat) SetResp(Entrada);
}

// Sends nothing: the answer is that of the stored flags, whichever exchange or setter wrote them
// last.
bool ReceiptPrinter::Result() const {
  return !(EstadoImpresora(15) || EstadoFiscal(15));
}

bool ReceiptPrinter::Command(Text body, RespCopy copy) {
  Transact(std::move(body), copy);
  return Result();
}

// Failure leaves as an exception, so a returned value is always true and callers here ignore it.
bool ReceiptPrinter::AjustarDecimales(int n) {
  ScaleAmount(work().Cifra, n, CurrentNumberFormat());
  return true;
}

void ReceiptPrinter::CheckFieldTexts(std::initializer_list<const Text*> texts) {
  // The array has no terminating null, so the view needs its length given.
  const std::string_view framing(kFramingBytes, sizeof kFramingBytes);
  for (const Text* text : texts) {
    if (text->find_first_of(framing) != Text::npos) RaiseDataFrameError();
  }
}

// With n = 2, "12,5" becomes "1250" and "12" becomes "1200". If scaling throws, amount keeps its
// text, while Cifra already holds the copy.
void ReceiptPrinter::ScaleParameter(Text& amount, int n) {
  work().Cifra = amount;
  AjustarDecimales(n);
  amount = work().Cifra;
}

// A prefix makes the text one character longer, so length limits are tested before this call.
// Values without a prefix, such as 4 on an item line, leave the text as it is.
void ReceiptPrinter::PutAttribute(Text& text, int16_t efecto, bool header_line) {
  char prefix = 0;
  switch (efecto) {
    case 1:
      prefix = static_cast<char>(0xF1);
      break;
    case 2:
      prefix = static_cast<char>(0xF8);
      break;
    case 3:
      prefix = static_cast<char>(0xF9);
      break;
    case 4:
      if (header_line) prefix = static_cast<char>(0xF2);
      break;
    default:
      break;
  }
  if (prefix != 0) text.insert(text.begin(), prefix);
}

// --- fiscal receipt -----------------------------------------------------------------

bool ReceiptPrinter::CerrarCF() {
  return Command(Body('E'));
}

bool ReceiptPrinter::Item(Text& Des, int16_t& efecto, Text& Cant, Text& Monto, Text& Tasa,
                          OptionalRef<int16_t> Tipo) {
  CheckFieldTexts({&Des, &Cant, &Monto, &Tasa});
  // Quantity takes three decimals, price and rate two: "1,5" becomes "1500", but a price of "2,5"
  // becomes "250". The results stay in the caller's variables, so they must be set anew before a
  // repeated call: "1500" would be scaled again to "1500000". If Monto fails, Cant is already
  // changed.
  ScaleParameter(Cant, 3);
  ScaleParameter(Monto, 2);
  ScaleParameter(Tasa, 2);
  const char* qualifier = Tipo.get() == 1 ? "m" : "M";
  PutAttribute(Des, efecto, false);
  return Command(Body('B', {Des, Cant, Monto, Tasa, qualifier}));
}

bool ReceiptPrinter::AbrirCF(OptionalRef<Text> Razon, OptionalRef<Text> Rif, OptionalRef<Text> Tipo,
                             OptionalRef<Text> NCD, OptionalRef<Text> SMaquina,
                             OptionalRef<Text> Fecha, OptionalRef<Text> Hora) {
  CheckFieldTexts({&Razon.get(), &Rif.get(), &Tipo.get(), &NCD.get(), &SMaquina.get(), &Fecha.get(),
                   &Hora.get()});
  // An empty text becomes the mark in the referenced variable itself, not just in the body. This
  // runs after the check of the texts.
  for (OptionalRef<Text>* p : {&Tipo, &Razon, &Rif, &NCD, &SMaquina, &Fecha, &Hora}) {
    if (p->get().empty()) p->get() = EmptyMark();
  }
  // The slip form ends with two marks instead of one and does not set Resp a second time. In both
  // forms Tipo goes seventh, although it is the third parameter.
  if (traits().abrir_cf_slip_form) {
    return Command(Body('@', {Razon.get(), Rif.get(), NCD.get(), SMaquina.get(), Fecha.get(),
                              Hora.get(), Tipo.get(), EmptyMark(), EmptyMark()}),
                   RespCopy::Once);
  }
  return Command(Body('@', {Razon.get(), Rif.get(), NCD.get(), SMaquina.get(), Fecha.get(),
                            Hora.get(), Tipo.get(), EmptyMark()}));
}

bool ReceiptPrinter::ExtraItem(Text& TextoNoFiscal, int16_t& efecto) {
  const CommandTraits& t = traits();
  const size_t length = TextoNoFiscal.size();  // before any prefix
  if (length > t.extra_item_limit) return false;
  // A short limit of 0 means that the class has none. A refusal returns false without an exchange,
  // so the flags still describe the previous command.
  if (t.extra_item_short_limit != 0 && (efecto == 1 || efecto == 3) &&
      length > t.extra_item_short_limit) {
    return false;
  }
  CheckFieldTexts({&TextoNoFiscal});
  PutAttribute(TextoNoFiscal, efecto, false);
  if (t.extra_item_slip_field) return Command(Body('A', {TextoNoFiscal, "S"}));
  return Command(Body('A', {TextoNoFiscal}));
}

bool ReceiptPrinter::PagoCF(Text& Monto) {
  CheckFieldTexts({&Monto});
  ScaleParameter(Monto, 2);
  // The slip form has four fields with a fixed description; the other has three, with the mark in
  // the place of the description.
  if (traits().payment_slip_form) {
    return Command(Body('D', {"PAGOPARC", Monto, "T", EmptyMark()}));
  }
  return Command(Body('D', {EmptyMark(), Monto, "T"}));
}

// Uses the same command byte as a payment; the "C" in the third field, with amount "0", is what
// makes it a cancellation.
bool ReceiptPrinter::CancelaCF() {
  if (traits().payment_slip_form) return Command(Body('D', {"CANCELA", "0", "C", EmptyMark()}));
  return Command(Body('D', {EmptyMark(), "0", "C"}));
}

bool ReceiptPrinter::DescuentoCF(Text& Porcentaje) {
  work().Cifra = Porcentaje;
  AjustarDecimales(8);
  // The scaled digits, read as an exact decimal and written back without leading zeros;
  // Cifra keeps the scaled text.
  const NumberFormat format = CurrentNumberFormat();
  // For "0,5", Cifra holds "050000000" and Porcentaje becomes "50000000".
  Porcentaje = Decimal::Parse(work().Cifra, format).ToText(format);
  const char* description = traits().percent_discount_description;
  // The null test is needed because a string_view must not be built from a null pointer.
  return Command(Body(
      'D', {description != nullptr ? std::string_view(description) : std::string_view(EmptyMark()),
            Porcentaje, "D"}));
}

// --- non-fiscal documents -----------------------------------------------------------

bool ReceiptPrinter::AbrirDNF() {
  return Command(Body('H'));
}

bool ReceiptPrinter::TextoDNF(Text& TextoNoFiscal) {
  CheckFieldTexts({&TextoNoFiscal});
  return Command(Body('I', {TextoNoFiscal}));
}

bool ReceiptPrinter::CerrarDNF() {
  return Command(Body('J'));
}

// --- closings and fiscal-memory reports ---------------------------------------------

bool ReceiptPrinter::CierreDiario(Text& Tipo) {
  // Only the exact text "X" asks for the X report; "x", an empty text or anything else takes the Z
  // branch. Tipo is compared but never copied into the body, so it needs no field check.
  const bool x_report = Tipo == "X";
  if (traits().cierre_diario_slip_form) return Command(Body('9', {x_report ? "X" : "Z", "T"}));
  if (x_report) return Command(Body('9', {"X", "P"}));
  return Command(Body('9', {"Z"}));
}

bool ReceiptPrinter::ReporteMemoriaFecha(Text& InicioAAMMDD, Text& FinAAMMDD, Text& Tipo) {
  CheckFieldTexts({&InicioAAMMDD, &FinAAMMDD, &Tipo});
  return Command(Body(':', {InicioAAMMDD, FinAAMMDD, Tipo}));
}

bool ReceiptPrinter::ReporteMemoriaZ(Text& Inicionnnn, Text& Finnnnn) {
  CheckFieldTexts({&Inicionnnn, &Finnnnn});
  return Command(Body(';', {Inicionnnn, Finnnnn}));
}

bool ReceiptPrinter::ObtenerZ(Text& valorZnnnn) {
  // Same command byte as ReporteMemoriaZ, with one number as both ends of the range and a third
  // field "C".
  CheckFieldTexts({&valorZnnnn});
  // The host reads the closing's data from the reply; the flags do not decide the result.
  Transact(Body(';', {valorZnnnn, valorZnnnn, "C"}));
  return true;
}

// --- housekeeping -------------------------------------------------------------------

bool ReceiptPrinter::FeedPaper(int16_t& lineas) {
  // One exchange per line; the count is read once and counted in a wider integer, so a
  // count of 32767 feeds its last line and ends normally.
  const int count = lineas;
  // Flags set by one line do not stop the loop, and the result reflects the last exchange. A count
  // of zero or less sends nothing and reports the flags as they stood.
  for (int line = 1; line <= count; ++line) Transact(Body('P'));
  return Result();
}

bool ReceiptPrinter::CutPaper() {
  return Command(Body('K'));
}

bool ReceiptPrinter::HeaderOrFooter(char command, size_t short_limit, Text& Numero,
                                    Text& TextoNoFiscal, int16_t efecto) {
  const size_t length = TextoNoFiscal.size();  // before any normalisation
  // A text of exactly 40 characters passes and one of 41 is refused, whatever efecto is.
  if (length > kLineLimit) return false;
  if ((efecto == 1 || efecto == 3) && length > short_limit) return false;
  CheckFieldTexts({&Numero, &TextoNoFiscal});
  // Only a single space becomes the mark; an empty text goes out as an empty field. The
  // replacement must precede the prefix, or the comparison would no longer match.
  if (TextoNoFiscal == " ") TextoNoFiscal = EmptyMark();
  PutAttribute(TextoNoFiscal, efecto, true);
  return Command(Body(command, {Numero, TextoNoFiscal}));
}

bool ReceiptPrinter::Encabezados(Text& Numero, Text& TextoNoFiscal, OptionalRef<int16_t> efecto) {
  return HeaderOrFooter(']', kHeaderShortLimit, Numero, TextoNoFiscal, efecto.get());
}

bool ReceiptPrinter::PiePagina(Text& Numero, Text& TextoNoFiscal, OptionalRef<int16_t> efecto) {
  return HeaderOrFooter('^', kFooterShortLimit, Numero, TextoNoFiscal, efecto.get());
}

bool ReceiptPrinter::EstableceFechaHora(Text& FechaAAMMDD, Text& HoraHHMMSS) {
  CheckFieldTexts({&FechaAAMMDD, &HoraHHMMSS});
  return Command(Body('X', {FechaAAMMDD, HoraHHMMSS}));
}

bool ReceiptPrinter::LeeFechaHora() {
  return Command(Body('Y'));
}

bool ReceiptPrinter::OpenDrawer(int16_t Numero) {
  // Only drawers 1 and 2 exist; for any other number nothing is sent and the result is
  // that of the flags as the previous exchange left them.
  if (Numero == 1) return Command(Body('{'));
  if (Numero == 2) return Command(Body('|'));
  return Result();
}

bool ReceiptPrinter::AbrirGabetaDinero(int16_t& Numero) {
  return OpenDrawer(Numero);
}

bool ReceiptPrinter::AbrirGavetaDinero(int16_t& Numero) {
  return OpenDrawer(Numero);
}

// The command byte goes alone; the reply is left in Entrada and the Resp fields for the host to
// read.
bool ReceiptPrinter::ObtenerSerial() {
  return Command(Body(kSerialNumberCommand));
}

// --- status -------------------------------------------------------------------------

bool ReceiptPrinter::StatusIF(Text& Tipo) {
  CheckFieldTexts({&Tipo});
  return Command(Body('8', {Tipo}));
}

}  // namespace fiscal
