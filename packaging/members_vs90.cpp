// The members of _VS90 in both libraries, in interface order.
//
// The older library (TRUVOFISCAL) lacks StatusTM and the three-parameter DescuentopF;
// every method after each gap moves one DISPID down. It spells the second parameter of
// Cheque and the first of Endoso "Nombre". Its properties are those of the newer library.
#include "packaging/member_rows.h"
#include "slip/vs90.h"

namespace fiscal::members {

namespace {

using namespace rows;

template <auto Fn>
Member S(const char* name, int32_t dispid, std::initializer_list<const char*> params = {}) {
  return Method<VS90, ControlClass::VS90, Fn>(name, dispid, params);
}

Value GetTotalBases(const Control& c) {
  return Value(std::in_place_type<int32_t>, As<VS90>(c, ControlClass::VS90).TotalBases());
}
void PutTotalBases(Control& c, const Value& v) {
  As<VS90>(c, ControlClass::VS90).SetTotalBases(ToInt32(v));
}
Value GetTotalImpuestos(const Control& c) {
  return Value(std::in_place_type<int32_t>, As<VS90>(c, ControlClass::VS90).TotalImpuestos());
}
void PutTotalImpuestos(Control& c, const Value& v) {
  As<VS90>(c, ControlClass::VS90).SetTotalImpuestos(ToInt32(v));
}

constexpr const char* kTotalBasesHelp = "Es el total de las bases imponibles";
constexpr const char* kTotalImpuestosHelp = "Es el total de los impuestos";

}  // namespace

Interface MakeVS90Interface(Edition edition) {
  const bool older = edition == Edition::Older;
  int32_t s = 0;  // shift of the methods after a member the older library lacks
  std::vector<Member> r;

  AppendVariables(r);
  r.push_back(S<&VS90::CerrarCF>("CerrarCF", M(0x39)));
  r.push_back(S<&VS90::StatusIF>("StatusIF", M(0x3A), {"Tipo"}));
  if (older) {
    s = -1;
  } else {
    r.push_back(S<&VS90::StatusTM>("StatusTM", M(0x3B), {"Tipo"}));
  }
  r.push_back(
      S<&VS90::Item>("Item", M(0x3C + s), {"Des", "efecto", "Cant", "Monto", "Tasa", "Tipo"}));
  r.push_back(S<&VS90::ExtraItem>("ExtraItem", M(0x3D + s), {"TextoNoFiscal", "efecto"}));
  r.push_back(S<&VS90::SubTotal>("SubTotal", M(0x3E + s)));
  r.push_back(S<&VS90::CancelaCF>("CancelaCF", M(0x3F + s)));
  r.push_back(S<&VS90::DescuentoCF>("DescuentoCF", M(0x40 + s), {"Porcentaje"}));
  if (older) {
    s = -2;
  } else {
    r.push_back(S<&VS90::DescuentopF>("DescuentopF", M(0x41), {"nomdesc", "Porcentaje", "iva"}));
  }
  r.push_back(S<&VS90::PagoCF>("PagoCF", M(0x42 + s), {"Monto"}));
  r.push_back(S<&VS90::AbrirDNF>("AbrirDNF", M(0x43 + s)));
  r.push_back(S<&VS90::TextoDNF>("TextoDNF", M(0x44 + s), {"TextoNoFiscal"}));
  r.push_back(S<&VS90::CerrarDNF>("CerrarDNF", M(0x45 + s)));
  r.push_back(S<&VS90::CierreDiario>("CierreDiario", M(0x46 + s), {"Tipo"}));
  r.push_back(S<&VS90::ReporteMemoriaFecha>("ReporteMemoriaFecha", M(0x47 + s),
                                            {"InicioAAMMDD", "FinAAMMDD", "Tipo"}));
  r.push_back(S<&VS90::ReporteMemoriaZ>("ReporteMemoriaZ", M(0x48 + s), {"Inicionnnn", "Finnnnn"}));
  r.push_back(S<&VS90::ObtenerZ>("ObtenerZ", M(0x49 + s), {"valorZnnnn"}));
  r.push_back(S<&VS90::FeedPaper>("FeedPaper", M(0x4A + s), {"lineas"}));
  r.push_back(S<&VS90::CutPaper>("CutPaper", M(0x4B + s)));
  r.push_back(
      S<&VS90::Encabezados>("Encabezados", M(0x4C + s), {"Numero", "TextoNoFiscal", "efecto"}));
  r.push_back(S<&VS90::PiePagina>("PiePagina", M(0x4D + s), {"Numero", "TextoNoFiscal", "efecto"}));
  r.push_back(S<&VS90::EstableceFechaHora>("EstableceFechaHora", M(0x4E + s),
                                           {"FechaAAMMDD", "HoraHHMMSS"}));
  r.push_back(S<&VS90::LeeFechaHora>("LeeFechaHora", M(0x4F + s)));
  r.push_back(S<&VS90::SlipActivar>("SlipActivar", M(0x50 + s)));
  r.push_back(S<&VS90::SlipDesactivar>("SlipDesactivar", M(0x51 + s)));
  r.push_back(S<&VS90::AbrirGabetaDinero>("AbrirGabetaDinero", M(0x52 + s), {"Numero"}));
  r.push_back(S<&VS90::AbrirGavetaDinero>("AbrirGavetaDinero", M(0x53 + s), {"Numero"}));
  r.push_back(S<&VS90::ObtenerSerial>("ObtenerSerial", M(0x54 + s)));
  r.push_back(S<&VS90::Enviar>("Enviar", M(0x59 + s)));

  int32_t p = P(0x32);
  r.push_back(Property("NPuerto", p--, Type::Short, true, &GetNPuerto, &PutNPuerto));
  r.push_back(S<&VS90::AbrirCF>("AbrirCF", M(0x5A + s),
                                {"Razon", "Rif", "Tipo", "NCD", "SMaquina", "Fecha", "Hora"}));
  r.push_back(Property("Resp", p--, Type::Bstr, true, &GetResp, &PutResp));
  p = AppendEstadoFiscal(r, p);
  p = AppendEstadoImpresora(r, p);
  p = AppendFamily<RespFamily>(r, 1, 11, p);
  p = AppendFamily<RespFamily>(r, 13, 15, p);
  p = AppendFamily<RespFamily>(r, 12, 12, p);
  r.push_back(Property("TotalBases", p--, Type::Long, false, &GetTotalBases, &PutTotalBases,
                       kTotalBasesHelp));
  r.push_back(Property("TotalImpuestos", p, Type::Long, false, &GetTotalImpuestos,
                       &PutTotalImpuestos, kTotalImpuestosHelp));

  const char* nombre = older ? "Nombre" : "nombre";
  r.push_back(S<&VS90::Cheque>("Cheque", M(0x5B + s), {"Monto", nombre, "Fecha"}));
  r.push_back(S<&VS90::Endoso>("Endoso", M(0x5C + s), {nombre, "Cedula", "Telefono"}));
  r.push_back(S<&VS90::TotalizarCF>("TotalizarCF", M(0x5D + s)));

  return Interface{"_VS90", std::move(r)};
}

}  // namespace fiscal::members
