// The members of _KR40 in both libraries, in interface order.
//
// The older library (TRUVOFISCAL) has StatusIF right after CerrarCF, which moves every
// later method one DISPID up, and calls DescuentopF by its older name DescuentoCF. Its
// properties are those of the newer library.
#include "commands/kr40.h"
#include "packaging/member_rows.h"

namespace fiscal::members {

namespace {

using namespace rows;

template <auto Fn>
Member K(const char* name, int32_t dispid, std::initializer_list<const char*> params = {}) {
  return Method<KR40, ControlClass::KR40, Fn>(name, dispid, params);
}

constexpr const char* kNPuertoHelp = "Returns/sets the communications port number.";

}  // namespace

Interface MakeKR40Interface(Edition edition) {
  const bool older = edition == Edition::Older;
  const int32_t s = older ? 1 : 0;  // shift of the methods after CerrarCF
  std::vector<Member> r;

  AppendVariables(r);
  r.push_back(K<&KR40::CerrarCF>("CerrarCF", M(0x37)));
  if (older) r.push_back(K<&KR40::StatusIF>("StatusIF", M(0x38), {"Tipo"}));
  r.push_back(
      K<&KR40::Item>("Item", M(0x38 + s), {"Des", "efecto", "Cant", "Monto", "Tasa", "Tipo"}));
  r.push_back(K<&KR40::ExtraItem>("ExtraItem", M(0x39 + s), {"TextoNoFiscal", "efecto"}));
  r.push_back(K<&KR40::SubTotal>("SubTotal", M(0x3A + s)));
  r.push_back(K<&KR40::CancelaCF>("CancelaCF", M(0x3B + s)));
  if (older) {
    r.push_back(K<&KR40::DescuentoCF>("DescuentoCF", M(0x3C + s), {"Porcentaje"}));
  } else {
    r.push_back(K<&KR40::DescuentopF>("DescuentopF", M(0x3C), {"Porcentaje"}));
  }
  r.push_back(K<&KR40::PagoCF>("PagoCF", M(0x3D + s), {"Monto"}));
  r.push_back(K<&KR40::AbrirDNF>("AbrirDNF", M(0x3E + s)));
  r.push_back(K<&KR40::TextoDNF>("TextoDNF", M(0x3F + s), {"TextoNoFiscal"}));
  r.push_back(K<&KR40::CerrarDNF>("CerrarDNF", M(0x40 + s)));
  r.push_back(K<&KR40::CierreDiario>("CierreDiario", M(0x41 + s), {"Tipo"}));
  r.push_back(K<&KR40::ReporteMemoriaFecha>("ReporteMemoriaFecha", M(0x42 + s),
                                            {"InicioAAMMDD", "FinAAMMDD", "Tipo"}));
  r.push_back(K<&KR40::ReporteMemoriaZ>("ReporteMemoriaZ", M(0x43 + s), {"Inicionnnn", "Finnnnn"}));
  r.push_back(K<&KR40::ObtenerZ>("ObtenerZ", M(0x44 + s), {"valorZnnnn"}));
  r.push_back(K<&KR40::FeedPaper>("FeedPaper", M(0x45 + s), {"lineas"}));
  r.push_back(K<&KR40::CutPaper>("CutPaper", M(0x46 + s)));
  r.push_back(
      K<&KR40::Encabezados>("Encabezados", M(0x47 + s), {"Numero", "TextoNoFiscal", "efecto"}));
  r.push_back(K<&KR40::PiePagina>("PiePagina", M(0x48 + s), {"Numero", "TextoNoFiscal", "efecto"}));
  r.push_back(K<&KR40::EstableceFechaHora>("EstableceFechaHora", M(0x49 + s),
                                           {"FechaAAMMDD", "HoraHHMMSS"}));
  r.push_back(K<&KR40::LeeFechaHora>("LeeFechaHora", M(0x4A + s)));
  r.push_back(K<&KR40::AbrirGabetaDinero>("AbrirGabetaDinero", M(0x4B + s), {"Numero"}));
  r.push_back(K<&KR40::AbrirGavetaDinero>("AbrirGavetaDinero", M(0x4C + s), {"Numero"}));
  r.push_back(K<&KR40::ObtenerSerial>("ObtenerSerial", M(0x4D + s)));
  r.push_back(K<&KR40::Enviar>("Enviar", M(0x52 + s)));

  int32_t p = P(0x30);
  p = AppendFamily<RespFamily>(r, 1, 10, p);
  p = AppendEstadoFiscal(r, p);
  p = AppendEstadoImpresora(r, p);
  p = AppendFamily<RespFamily>(r, 11, 15, p);
  r.push_back(Property("NPuerto", p--, Type::Short, true, &GetNPuerto, &PutNPuerto, kNPuertoHelp));
  r.push_back(K<&KR40::AbrirCF>("AbrirCF", M(0x53 + s),
                                {"Razon", "Rif", "Tipo", "NCD", "SMaquina", "Fecha", "Hora"}));
  r.push_back(Property("Resp", p, Type::Bstr, true, &GetResp, &PutResp));

  return Interface{"_KR40", std::move(r)};
}

}  // namespace fiscal::members
