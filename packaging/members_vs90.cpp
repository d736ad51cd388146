// The members of _VS90 in both libraries, in interface order.
//
// The older library (TRUVOFISCAL) lacks StatusTM and the three-parameter DescuentopF;
// every method after each gap moves one DISPID down. It spells the second parameter of
// Cheque and the first of Endoso "Nombre". Its properties are those of the newer library.
// Methods take consecutive DISPIDs in the order they are listed; properties take theirs
// from the class's property table.
#include "packaging/member_rows.h"
#include "slip/vs90.h"

namespace fiscal::members {

namespace {

using namespace rows;

template <auto Fn>
Member S(const char* name, int32_t dispid, std::initializer_list<const char*> params = {}) {
  return Method<VS90, ControlClass::VS90, Fn>(name, dispid, params);
}

}  // namespace

Interface MakeVS90Interface(Edition edition) {
  const bool older = edition == Edition::Older;
  Dispids m(M(0x39));
  std::vector<Member> r;

  AppendVariables(r);
  r.push_back(S<&VS90::CerrarCF>("CerrarCF", m.Next()));
  r.push_back(S<&VS90::StatusIF>("StatusIF", m.Next(), {"Tipo"}));
  if (!older) r.push_back(S<&VS90::StatusTM>("StatusTM", m.Next(), {"Tipo"}));
  r.push_back(S<&VS90::Item>("Item", m.Next(), {"Des", "efecto", "Cant", "Monto", "Tasa", "Tipo"}));
  r.push_back(S<&VS90::ExtraItem>("ExtraItem", m.Next(), {"TextoNoFiscal", "efecto"}));
  r.push_back(S<&VS90::SubTotal>("SubTotal", m.Next()));
  r.push_back(S<&VS90::CancelaCF>("CancelaCF", m.Next()));
  r.push_back(S<&VS90::DescuentoCF>("DescuentoCF", m.Next(), {"Porcentaje"}));
  if (!older)
    r.push_back(S<&VS90::DescuentopF>("DescuentopF", m.Next(), {"nomdesc", "Porcentaje", "iva"}));
  r.push_back(S<&VS90::PagoCF>("PagoCF", m.Next(), {"Monto"}));
  r.push_back(S<&VS90::AbrirDNF>("AbrirDNF", m.Next()));
  r.push_back(S<&VS90::TextoDNF>("TextoDNF", m.Next(), {"TextoNoFiscal"}));
  r.push_back(S<&VS90::CerrarDNF>("CerrarDNF", m.Next()));
  r.push_back(S<&VS90::CierreDiario>("CierreDiario", m.Next(), {"Tipo"}));
  r.push_back(S<&VS90::ReporteMemoriaFecha>("ReporteMemoriaFecha", m.Next(),
                                            {"InicioAAMMDD", "FinAAMMDD", "Tipo"}));
  r.push_back(S<&VS90::ReporteMemoriaZ>("ReporteMemoriaZ", m.Next(), {"Inicionnnn", "Finnnnn"}));
  r.push_back(S<&VS90::ObtenerZ>("ObtenerZ", m.Next(), {"valorZnnnn"}));
  r.push_back(S<&VS90::FeedPaper>("FeedPaper", m.Next(), {"lineas"}));
  r.push_back(S<&VS90::CutPaper>("CutPaper", m.Next()));
  r.push_back(
      S<&VS90::Encabezados>("Encabezados", m.Next(), {"Numero", "TextoNoFiscal", "efecto"}));
  r.push_back(S<&VS90::PiePagina>("PiePagina", m.Next(), {"Numero", "TextoNoFiscal", "efecto"}));
  r.push_back(
      S<&VS90::EstableceFechaHora>("EstableceFechaHora", m.Next(), {"FechaAAMMDD", "HoraHHMMSS"}));
  r.push_back(S<&VS90::LeeFechaHora>("LeeFechaHora", m.Next()));
  r.push_back(S<&VS90::SlipActivar>("SlipActivar", m.Next()));
  r.push_back(S<&VS90::SlipDesactivar>("SlipDesactivar", m.Next()));
  r.push_back(S<&VS90::AbrirGabetaDinero>("AbrirGabetaDinero", m.Next(), {"Numero"}));
  r.push_back(S<&VS90::AbrirGavetaDinero>("AbrirGavetaDinero", m.Next(), {"Numero"}));
  r.push_back(S<&VS90::ObtenerSerial>("ObtenerSerial", m.Next()));
  m.Skip(4);  // the link's private procedures
  r.push_back(S<&VS90::Enviar>("Enviar", m.Next()));

  PropertyRows properties(VS90::StoredProperties(), P(0x32));
  properties.AppendUntil(r, "Resp");
  r.push_back(S<&VS90::AbrirCF>("AbrirCF", m.Next(),
                                {"Razon", "Rif", "Tipo", "NCD", "SMaquina", "Fecha", "Hora"}));
  properties.AppendRest(r);

  const char* nombre = older ? "Nombre" : "nombre";
  r.push_back(S<&VS90::Cheque>("Cheque", m.Next(), {"Monto", nombre, "Fecha"}));
  r.push_back(S<&VS90::Endoso>("Endoso", m.Next(), {nombre, "Cedula", "Telefono"}));
  r.push_back(S<&VS90::TotalizarCF>("TotalizarCF", m.Next()));

  return Interface{"_VS90", std::move(r)};
}

}  // namespace fiscal::members
