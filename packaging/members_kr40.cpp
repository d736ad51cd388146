// The members of _KR40 in both libraries, in interface order.
//
// The older library (TRUVOFISCAL) has StatusIF right after CerrarCF, which moves every
// later method one DISPID up, and calls DescuentopF by its older name DescuentoCF. Its
// properties are those of the newer library. Methods take consecutive DISPIDs in the
// order they are listed; properties take theirs from the class's property table.
#include "commands/kr40.h"
#include "packaging/member_rows.h"

namespace fiscal::members {

namespace {

using namespace rows;

template <auto Fn>
Member K(const char* name, int32_t dispid, std::initializer_list<const char*> params = {}) {
  return Method<KR40, ControlClass::KR40, Fn>(name, dispid, params);
}

}  // namespace

Interface MakeKR40Interface(Edition edition) {
  const bool older = edition == Edition::Older;
  Dispids m(M(0x37));
  std::vector<Member> r;

  AppendVariables(r);
  r.push_back(K<&KR40::CerrarCF>("CerrarCF", m.Next()));
  if (older) r.push_back(K<&KR40::StatusIF>("StatusIF", m.Next(), {"Tipo"}));
  r.push_back(K<&KR40::Item>("Item", m.Next(), {"Des", "efecto", "Cant", "Monto", "Tasa", "Tipo"}));
  r.push_back(K<&KR40::ExtraItem>("ExtraItem", m.Next(), {"TextoNoFiscal", "efecto"}));
  r.push_back(K<&KR40::SubTotal>("SubTotal", m.Next()));
  r.push_back(K<&KR40::CancelaCF>("CancelaCF", m.Next()));
  if (older) {
    r.push_back(K<&KR40::DescuentoCF>("DescuentoCF", m.Next(), {"Porcentaje"}));
  } else {
    r.push_back(K<&KR40::DescuentopF>("DescuentopF", m.Next(), {"Porcentaje"}));
  }
  r.push_back(K<&KR40::PagoCF>("PagoCF", m.Next(), {"Monto"}));
  r.push_back(K<&KR40::AbrirDNF>("AbrirDNF", m.Next()));
  r.push_back(K<&KR40::TextoDNF>("TextoDNF", m.Next(), {"TextoNoFiscal"}));
  r.push_back(K<&KR40::CerrarDNF>("CerrarDNF", m.Next()));
  r.push_back(K<&KR40::CierreDiario>("CierreDiario", m.Next(), {"Tipo"}));
  r.push_back(K<&KR40::ReporteMemoriaFecha>("ReporteMemoriaFecha", m.Next(),
                                            {"InicioAAMMDD", "FinAAMMDD", "Tipo"}));
  r.push_back(K<&KR40::ReporteMemoriaZ>("ReporteMemoriaZ", m.Next(), {"Inicionnnn", "Finnnnn"}));
  r.push_back(K<&KR40::ObtenerZ>("ObtenerZ", m.Next(), {"valorZnnnn"}));
  r.push_back(K<&KR40::FeedPaper>("FeedPaper", m.Next(), {"lineas"}));
  r.push_back(K<&KR40::CutPaper>("CutPaper", m.Next()));
  r.push_back(
      K<&KR40::Encabezados>("Encabezados", m.Next(), {"Numero", "TextoNoFiscal", "efecto"}));
  r.push_back(K<&KR40::PiePagina>("PiePagina", m.Next(), {"Numero", "TextoNoFiscal", "efecto"}));
  r.push_back(
      K<&KR40::EstableceFechaHora>("EstableceFechaHora", m.Next(), {"FechaAAMMDD", "HoraHHMMSS"}));
  r.push_back(K<&KR40::LeeFechaHora>("LeeFechaHora", m.Next()));
  r.push_back(K<&KR40::AbrirGabetaDinero>("AbrirGabetaDinero", m.Next(), {"Numero"}));
  r.push_back(K<&KR40::AbrirGavetaDinero>("AbrirGavetaDinero", m.Next(), {"Numero"}));
  r.push_back(K<&KR40::ObtenerSerial>("ObtenerSerial", m.Next()));
  m.Skip(4);  // the link's private procedures
  r.push_back(K<&KR40::Enviar>("Enviar", m.Next()));

  PropertyRows properties(KR40::StoredProperties(), P(0x30));
  properties.AppendUntil(r, "Resp");
  r.push_back(K<&KR40::AbrirCF>("AbrirCF", m.Next(),
                                {"Razon", "Rif", "Tipo", "NCD", "SMaquina", "Fecha", "Hora"}));
  properties.AppendRest(r);

  return Interface{"_KR40", std::move(r)};
}

}  // namespace fiscal::members
