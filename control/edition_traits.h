#pragma once
// Where the command set differs: between KR40 and VS90, and between the two libraries.
//
// Every command method whose behaviour is not the same in all four controls takes its
// form from the one row below for its class and edition; nothing else in the command
// code asks which class or library it is. The older library (TRUVOFISCAL) differs from
// the newer one (DAVEZAD) in nine methods:
//
//   method            | DAVEZAD                             | TRUVOFISCAL
//   ------------------+-------------------------------------+------------------------------
//   KR40.ExtraItem    | text of at most 50 characters       | at most 40 characters
//   KR40.StatusIF     | (not on the interface)              | as VS90.StatusIF
//   KR40.DescuentoCF  | (not on the interface)              | as KR40.DescuentopF
//   VS90.AbrirCF      | fields ..., Tipo, DEL, DEL; no      | as KR40.AbrirCF: ..., Tipo,
//                     | second copy of Entrada into Resp    | DEL
//   VS90.CancelaCF    | "D" "CANCELA" "0" "C" DEL           | as KR40: "D" DEL "0" "C"
//   VS90.CierreDiario | "9" "X" "T" / "9" "Z" "T"           | as KR40: "9" "X" "P" / "9" "Z"
//   VS90.DescuentoCF  | "D" "Descuento" amount "D"          | "D" DEL amount "D"
//   VS90.PagoCF       | "D" "PAGOPARC" amount "T" DEL       | as KR40: "D" DEL amount "T"
//   VS90.ExtraItem    | "A" text "S"                        | "A" text
//
// (Fields as sent, each after FS; DEL is the empty-field mark, byte 127.) StatusIF and
// DescuentoCF of KR40 need no row of their own: the core KR40 has both, with the one
// behaviour each; which members a library offers (also StatusTM and the three-argument
// DescuentopF of VS90, newer library only) is the business of its member tables
// (packaging/members_*.cpp).
#include <cstddef>

#include "control/edition.h"

namespace fiscal {

struct CommandTraits {
  // ExtraItem: the longest text, and the shorter limit for efecto 1 or 3 (0: none).
  size_t extra_item_limit;
  size_t extra_item_short_limit;
  // ExtraItem: FS and "S" after the text.
  bool extra_item_slip_field;
  // AbrirCF: a second empty-field mark after the first, and Resp set from Entrada only
  // once (by the reply splitter) instead of once more at the end.
  bool abrir_cf_slip_form;
  // CierreDiario: "X" "T" and "Z" "T" instead of "X" "P" and "Z".
  bool cierre_diario_slip_form;
  // PagoCF and CancelaCF: "PAGOPARC" and "CANCELA" as the description and an empty-field
  // mark after the qualifier, instead of the empty-field mark as the description.
  bool payment_slip_form;
  // The description of the discount by percentage (KR40.DescuentopF and DescuentoCF,
  // VS90.DescuentoCF): "Descuento", or nullptr for the empty-field mark.
  const char* percent_discount_description;
};

// clang-format off
//                                         limit short  "S"    AbrirCF Cierre  payment discount
inline constexpr CommandTraits kKR40Newer{ 50,   20,    false, false,  false,  false,  nullptr};
inline constexpr CommandTraits kKR40Older{ 40,   20,    false, false,  false,  false,  nullptr};
inline constexpr CommandTraits kVS90Newer{ 50,   0,     true,  true,   true,   true,   "Descuento"};
inline constexpr CommandTraits kVS90Older{ 50,   0,     false, false,  false,  false,  nullptr};
// clang-format on

constexpr const CommandTraits& TraitsOf(ControlClass cls, Edition edition) {
  if (cls == ControlClass::KR40) return edition == Edition::Newer ? kKR40Newer : kKR40Older;
  return edition == Edition::Newer ? kVS90Newer : kVS90Older;
}

}  // namespace fiscal
