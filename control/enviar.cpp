// Enviar: the control's edge of one exchange (link/exchange.h).
//
// The exchange itself runs in the link, over this control's port, clock and observer;
// here its result lands in the fields the host and the command methods see. Secuencia
// takes the request's sequence number, Salida the request frame (once it was framed),
// Bloque the block read last (once the request was written) and Entrada the reply, or
// the placeholder reply STX FS FS ETX after a failure. Every failure, whatever its
// outcome, raises error 200 ("Time Out", "Error de Comunicaion"); the outcome stays
// readable in last_outcome(). Enviar touches no property: the reply is split and decoded
// by the command skeleton (control/reply_fields.cpp).
#include "base/automation_error.h"
#include "control/control.h"

namespace fiscal {

void Control::Enviar() {
  WorkFields& w = work_;
  const ExchangeResult x = Exchange(*port_, clock_, observer_, Salida, w.Secuencia, line_);
  w.Secuencia = x.sequence;
  if (x.framed) Salida = x.frame;
  if (x.written()) w.Bloque = x.last_block;
  Entrada = x.reply;
  last_outcome_ = x.outcome;
  last_late_replies_ = x.late_replies;
  if (!x.answered()) RaiseCommunicationError();
}

}  // namespace fiscal
