#pragma once
// The receipt-printer command set, shared by KR40 and VS90.
//
// Every command method follows one skeleton: argument checks (a failed check returns
// false and sends nothing), the check of the texts that go into fields (a text holding
// STX, ETX or FS raises error 100 and sends nothing), normalisation of parameters in
// place (written back into the caller's variables, and left so even when the call fails
// later), the body in Salida, Enviar, RepartirRespuesta, DecodificarEstados, Resp set
// once more, and the result: true unless EstadoImpresora_15 or EstadoFiscal_15 is set.
// Errors of the exchange or the decoding reach the caller unchanged.
//
// Every member the two classes share lives here, written once: those whose behaviour is
// the same in both, and those whose form CommandTraits (control/edition_traits.h) chooses
// for the class and library. KR40 and VS90 add the members that only they have or that
// differ in more than their form.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "control/control.h"
#include "control/edition_traits.h"
#include "control/optional_ref.h"

namespace fiscal {

class ReceiptPrinter : public Control {
 public:
  using Control::Control;

  bool CerrarCF();
  bool AbrirCF(OptionalRef<Text> Razon = {}, OptionalRef<Text> Rif = {},
               OptionalRef<Text> Tipo = {}, OptionalRef<Text> NCD = {},
               OptionalRef<Text> SMaquina = {}, OptionalRef<Text> Fecha = {},
               OptionalRef<Text> Hora = {});
  bool Item(Text& Des, int16_t& efecto, Text& Cant, Text& Monto, Text& Tasa,
            OptionalRef<int16_t> Tipo = {});
  bool ExtraItem(Text& TextoNoFiscal, int16_t& efecto);
  bool CancelaCF();
  bool PagoCF(Text& Monto);
  // VS90.DescuentoCF, and KR40's percentage discount: DescuentoCF in the older library,
  // DescuentopF in the newer (KR40::DescuentopF).
  bool DescuentoCF(Text& Porcentaje);
  bool AbrirDNF();
  bool TextoDNF(Text& TextoNoFiscal);
  bool CerrarDNF();
  bool CierreDiario(Text& Tipo);
  bool ReporteMemoriaFecha(Text& InicioAAMMDD, Text& FinAAMMDD, Text& Tipo);
  bool ReporteMemoriaZ(Text& Inicionnnn, Text& Finnnnn);
  bool ObtenerZ(Text& valorZnnnn);
  bool FeedPaper(int16_t& lineas);
  bool CutPaper();
  bool Encabezados(Text& Numero, Text& TextoNoFiscal, OptionalRef<int16_t> efecto = {});
  bool PiePagina(Text& Numero, Text& TextoNoFiscal, OptionalRef<int16_t> efecto = {});
  bool EstableceFechaHora(Text& FechaAAMMDD, Text& HoraHHMMSS);
  bool LeeFechaHora();
  bool AbrirGabetaDinero(int16_t& Numero);
  bool AbrirGavetaDinero(int16_t& Numero);
  bool ObtenerSerial();
  // On VS90, and on KR40 of the older library.
  bool StatusIF(Text& Tipo);

 protected:
  // Scales work().Cifra to n implied decimals; raises error 100 when it cannot.
  bool AjustarDecimales(int n);

  // The form of the differing commands for this control's class and library.
  const CommandTraits& traits() const { return TraitsOf(control_class(), edition()); }

  // Step 3: the command byte, then FS and each field.
  static Text Body(char command, std::initializer_list<std::string_view> fields = {});
  // The empty-field mark as a field.
  static const Text& EmptyMark();

  // Whether a command copies Entrada into Resp once more after the decoding (step 7).
  enum class RespCopy { Repeat, Once };
  // Steps 3 to 7: Salida, Enviar, RepartirRespuesta, DecodificarEstados, Resp.
  void Transact(Text body, RespCopy copy = RespCopy::Repeat);
  // Step 8 on the flags as they stand: false when EstadoImpresora_15 or EstadoFiscal_15.
  bool Result() const;
  // Steps 3 to 8.
  bool Command(Text body, RespCopy copy = RespCopy::Repeat);

  // Between steps 1 and 2, for the texts from the host that go into fields of the body:
  // a text holding STX, ETX or FS would end the frame early or move the fields after it,
  // so the call fails with error 100 before anything is normalised or sent.
  static void CheckFieldTexts(std::initializer_list<const Text*> texts);

  // Step 2 for an amount: through Cifra and AjustarDecimales, written back.
  void ScaleParameter(Text& amount, int n);
  // Puts the attribute prefix of `efecto` (1, 2, 3; also 4 for header and footer lines)
  // in front of `text`.
  static void PutAttribute(Text& text, int16_t efecto, bool header_line);

 private:
  bool HeaderOrFooter(char command, size_t short_limit, Text& Numero, Text& TextoNoFiscal,
                      int16_t efecto);
  bool OpenDrawer(int16_t Numero);
};

}  // namespace fiscal
