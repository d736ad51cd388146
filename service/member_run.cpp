/*
 * Maps a step's member name to the matching call on the printer object. RunMember copies the
 * parameters, checks their number in the chosen branch, converts the numeric ones and returns the
 * member's own result. Members found on only one printer class are reached through a cast, and a
 * name that no branch takes ends in the throw at the bottom.
 */
#include "service/member_run.h"

#include <stdexcept>

#include "commands/kr40.h"
#include "slip/vs90.h"

namespace fiscal::service {

namespace {

// std::stoi throws when the text does not start with a number or the number does not fit an int;
// RunMember lets that pass to its caller.
int16_t Short(const std::string& text) {
  return static_cast<int16_t>(std::stoi(text));
}

}  // namespace

bool RunMember(ReceiptPrinter& printer, const Step& step) {
  std::vector<Text> p = step.params;  // the fresh variables of this call
  // Has to run before p is indexed, because p[n] past the end is undefined. A wrong count is a
  // mistake in the plan, so it raises logic_error before the printer is called.
  const auto want = [&](std::size_t n) {
    if (p.size() != n) throw std::logic_error(step.member + ": wrong number of parameters");
  };
  // Each cast gives null when the printer is not of that class, and the branches below test for
  // it.
  KR40* const kr40 = dynamic_cast<KR40*>(&printer);
  VS90* const vs90 = dynamic_cast<VS90*>(&printer);
  const std::string& m = step.member;

  if (m == "StatusIF") {
    want(1);
    return printer.StatusIF(p[0]);
  }
  if (m == "AbrirCF") {
    want(7);
    return printer.AbrirCF(p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
  }
  if (m == "Item") {
    want(6);
    // Both numbers are converted before the call, so a bad one raises before the member runs.
    int16_t efecto = Short(p[1]);
    int16_t tipo = Short(p[5]);
    return printer.Item(p[0], efecto, p[2], p[3], p[4], tipo);
  }
  if (m == "ExtraItem") {
    want(2);
    int16_t efecto = Short(p[1]);
    return printer.ExtraItem(p[0], efecto);
  }
  // When neither cast succeeded, control leaves this block and reaches the final throw.
  if (m == "SubTotal") {
    want(0);
    if (kr40 != nullptr) return kr40->SubTotal();
    if (vs90 != nullptr) return vs90->SubTotal();
  }
  // The class is part of the condition: on another printer the name matches no branch and is
  // refused at the end.
  if (m == "DescuentopF" && kr40 != nullptr) {
    want(1);
    return kr40->DescuentopF(p[0]);
  }
  if (m == "DescuentoCF") {
    want(1);
    return printer.DescuentoCF(p[0]);
  }
  if (m == "PagoCF") {
    want(1);
    return printer.PagoCF(p[0]);
  }
  if (m == "CerrarCF") {
    want(0);
    return printer.CerrarCF();
  }
  if (m == "TotalizarCF" && vs90 != nullptr) {
    want(0);
    return vs90->TotalizarCF();
  }
  if (m == "CancelaCF") {
    want(0);
    return printer.CancelaCF();
  }
  if (m == "AbrirDNF") {
    want(0);
    return printer.AbrirDNF();
  }
  if (m == "TextoDNF") {
    want(1);
    return printer.TextoDNF(p[0]);
  }
  if (m == "CerrarDNF") {
    want(0);
    return printer.CerrarDNF();
  }
  if (m == "CierreDiario") {
    want(1);
    return printer.CierreDiario(p[0]);
  }
  if (m == "ReporteMemoriaFecha") {
    want(3);
    return printer.ReporteMemoriaFecha(p[0], p[1], p[2]);
  }
  if (m == "ReporteMemoriaZ") {
    want(2);
    return printer.ReporteMemoriaZ(p[0], p[1]);
  }
  if (m == "ObtenerZ") {
    want(1);
    return printer.ObtenerZ(p[0]);
  }
  // The two members take the same three parameters, so they share the count check and the
  // conversion.
  if (m == "Encabezados" || m == "PiePagina") {
    want(3);
    int16_t efecto = Short(p[2]);
    return m == "Encabezados" ? printer.Encabezados(p[0], p[1], efecto)
                              : printer.PiePagina(p[0], p[1], efecto);
  }
  if (m == "EstableceFechaHora") {
    want(2);
    return printer.EstableceFechaHora(p[0], p[1]);
  }
  if (m == "LeeFechaHora") {
    want(0);
    return printer.LeeFechaHora();
  }
  if (m == "AbrirGavetaDinero") {
    want(1);
    int16_t numero = Short(p[0]);
    return printer.AbrirGavetaDinero(numero);
  }
  throw std::logic_error(m + " is not a member this service calls on this class");
}

}  // namespace fiscal::service
