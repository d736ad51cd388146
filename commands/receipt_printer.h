#pragma once
// The receipt-printer command set, shared by KR40 and VS90.
//
// Every command method follows one skeleton: argument checks (a failed check returns
// false and sends nothing), normalisation of parameters in place (written back into
// the caller's variables, and left so even when the call fails later), the body in
// Salida, Enviar, RepartirRespuesta, DecodificarEstados, Resp set once more, and the
// result: true unless EstadoImpresora_15 or EstadoFiscal_15 is set. Errors of the
// exchange or the decoding reach the caller unchanged.
//
// Members whose behaviour is the same in both classes live here; KR40 and VS90 add the
// members that differ.
#include <cstdint>
#include <memory>

#include "control/control.h"
#include "control/optional_ref.h"

namespace fiscal {

class ReceiptPrinter : public Control {
 public:
  using Control::Control;

  bool CerrarCF();
  bool Item(Text& Des, int16_t& efecto, Text& Cant, Text& Monto, Text& Tasa,
            OptionalRef<int16_t> Tipo = {});
  bool AbrirDNF();
  bool TextoDNF(Text& TextoNoFiscal);
  bool CerrarDNF();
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
};

}  // namespace fiscal
