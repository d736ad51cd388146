#pragma once
// The state of one control instance and its public properties.
//
// A Control holds one printer link: the command body about to be sent (Salida), the
// reply that came back (Entrada), the reply split into Resp and Resp_1..Resp_15, the two
// status words decoded into 32 flags, the port number (held by the port component) and
// the private work fields of the link. KR40 and VS90 derive from it.
//
// Setters of the stored properties refuse with error 387 while the host is in design
// mode, then store, then tell the container under the property's own name. NPuerto has
// no design-mode test: it goes straight to the port component.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/text.h"
#include "control/container.h"
#include "control/edition.h"
#include "link/exchange.h"
#include "platform/clock.h"
#include "platform/port.h"

namespace fiscal {

struct PropertyRun;  // control/property_table.h
using PropertyTable = std::vector<PropertyRun>;

class Control {
 public:
  Control(ControlClass cls, Edition edition, std::unique_ptr<Port> port,
          Clock& clock = SystemClock());
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  ControlClass control_class() const { return class_; }
  Edition edition() const { return edition_; }

  // The hosting container; nullptr (the default) means run mode and nobody to tell.
  void AttachContainer(Container* container) { container_ = container; }
  Container* container() const { return container_; }
  bool UserMode() const { return container_ == nullptr || container_->UserMode(); }

  // Public variables: no code runs when the host reads or writes them.
  Text Entrada;
  Text Salida;

  // Stored properties.
  const Text& Resp() const { return resp_; }
  void SetResp(const Text& value);
  const Text& Resp_(int n) const;  // n from 1 to 15
  void SetResp_(int n, const Text& value);
  bool EstadoImpresora(int n) const;  // n from 0 to 15
  void SetEstadoImpresora(int n, bool value);
  bool EstadoFiscal(int n) const;  // n from 0 to 15
  void SetEstadoFiscal(int n, bool value);

  // The stored properties in interface and saving order: the families every control
  // has, in the receipt printer's order; a class with properties of its own returns
  // its own table.
  virtual const PropertyTable& Properties() const;
  static const PropertyTable& StoredProperties();  // the base table

  // The port component's CommPort.
  int16_t NPuerto() const;
  void SetNPuerto(int16_t value);

  // One exchange with the printer (control/enviar.cpp): the link's Exchange over this
  // control's port, clock, observer and sequence number, its result written into Salida,
  // Entrada and the work fields; every failure raises the communication error.
  void Enviar();

  // How the last exchange ended (kAnswered before the first), and how many late answers
  // it dropped: what a caller needs after the communication error to know whether the
  // request reached the printer (Written).
  ExchangeOutcome last_outcome() const { return last_outcome_; }
  int last_late_replies() const { return last_late_replies_; }
  // Whether this control's printer is known to echo the sequence byte (seen to by the
  // exchanges on its line, of any program, or known from its model), as far as its last
  // exchange knew.
  bool printer_echoes() const { return line_.echoes(); }
  // Its printer is known to echo the sequence byte before any exchange (its model says
  // so): from the first exchange on, a reply whose head carries the byte of a request
  // still owed an answer is dropped as a late answer (link/owed_answers.h), also one to a
  // request of another program, or of this program before it was started again.
  void KnowPrinterEchoes() { line_.model_echoes = true; }

  // Who watches the exchanges (a wire trace); nullptr (the default) means nobody. The
  // observer must outlive the control or be detached first.
  void SetObserver(ExchangeObserver* observer) { observer_ = observer; }
  ExchangeObserver* observer() const { return observer_; }

  // Reply decoding (control/reply_fields.cpp), the rules of link/reply.h applied to the
  // properties one write at a time. Not on the dispatch interface.
  Text ExtraerCampo();
  void RepartirRespuesta();
  void LimpiarEstados();
  void DigitoABits(Text& digit);
  void DecodificarEstados();

  // Private work fields: never on the dispatch interface, never saved.
  struct WorkFields {
    Text Cifra;
    Text Bloque;
    int16_t Secuencia = 0;
    bool Bit0 = false;
    bool Bit1 = false;
    bool Bit2 = false;
    bool Bit3 = false;
  };
  WorkFields& work() { return work_; }
  const WorkFields& work() const { return work_; }

  Port& Puerto() { return *port_; }
  const Port& Puerto() const { return *port_; }
  Clock& clock() { return clock_; }

  // Property names as the interface spells them.
  static const char* RespName(int n);             // "Resp_1" .. "Resp_15"
  static const char* EstadoImpresoraName(int n);  // "EstadoImpresora_0" ..
  static const char* EstadoFiscalName(int n);     // "EstadoFiscal_0" ..

 protected:
  // The setter rule of every stored property: refuse in design mode, store, notify.
  template <class T>
  void SetStored(T& field, const T& value, const char* name) {
    if (!UserMode()) RaiseDesignModeErrorFor(name);
    field = value;
    Notify(name);
  }
  void Notify(const char* name);

 private:
  // Loading saved state (control/persistence.cpp) stores values the way the setters do,
  // and tells the container, but without the design-mode refusal: hosts load their forms
  // in design mode.
  friend class PersistenceAccess;

  [[noreturn]] static void RaiseDesignModeErrorFor(const char* name);

  ControlClass class_;
  Edition edition_;
  std::unique_ptr<Port> port_;
  Clock& clock_;
  Container* container_ = nullptr;
  ExchangeObserver* observer_ = nullptr;
  LineKnowledge line_;
  ExchangeOutcome last_outcome_ = ExchangeOutcome::kAnswered;
  int last_late_replies_ = 0;

  Text resp_;
  std::array<Text, 16> resp_n_{};  // index 1..15 used
  std::array<bool, 16> estado_impresora_{};
  std::array<bool, 16> estado_fiscal_{};
  WorkFields work_;
};

}  // namespace fiscal
