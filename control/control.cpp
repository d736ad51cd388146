/*
 * Holds the control's properties and tells the container when they change. Indexed setters check
 * the index first, then SetStored applies the design-mode rule, stores and notifies under a name
 * from a static table. The port number is kept by the port component instead, and the destructor
 * closes that port if it is open.
 */
#include "control/control.h"

#include <string>
#include <utility>

#include "base/automation_error.h"

namespace fiscal {

namespace {

// Static instances keep the strings alive, so the pointers handed out as names stay valid between
// calls. First = 1 and Count = 15 give the suffixes 1 to 15.
template <int First, int Count>
struct NameTable {
  explicit NameTable(const char* prefix) {
    for (int i = 0; i < Count; ++i) names[i] = prefix + std::to_string(First + i);
  }
  std::string names[Count];
};

void CheckIndex(int n, int first, int last) {
  if (n < first || n > last) throw std::out_of_range("property index out of range");
}

}  // namespace

Control::Control(ControlClass cls, Edition edition, std::unique_ptr<Port> port, Clock& clock)
    : class_(cls), edition_(edition), port_(std::move(port)), clock_(clock) {}

Control::~Control() {
  if (port_ && port_->PortOpen()) port_->SetPortOpen(false);
}

const char* Control::RespName(int n) {
  static const NameTable<1, 15> table("Resp_");
  // The name table starts at 1, hence n - 1 below, while resp_n_ is indexed by n itself and leaves
  // slot 0 unused.
  CheckIndex(n, 1, 15);
  return table.names[n - 1].c_str();
}

const char* Control::EstadoImpresoraName(int n) {
  static const NameTable<0, 16> table("EstadoImpresora_");
  CheckIndex(n, 0, 15);
  return table.names[n].c_str();
}

const char* Control::EstadoFiscalName(int n) {
  static const NameTable<0, 16> table("EstadoFiscal_");
  CheckIndex(n, 0, 15);
  return table.names[n].c_str();
}

void Control::SetResp(const Text& value) {
  // The old value is not compared, so storing an equal text notifies the container again.
  SetStored(resp_, value, "Resp");
}

const Text& Control::Resp_(int n) const {
  CheckIndex(n, 1, 15);
  return resp_n_[n];
}

void Control::SetResp_(int n, const Text& value) {
  CheckIndex(n, 1, 15);
  SetStored(resp_n_[n], value, RespName(n));
}

bool Control::EstadoImpresora(int n) const {
  CheckIndex(n, 0, 15);
  return estado_impresora_[n];
}

void Control::SetEstadoImpresora(int n, bool value) {
  CheckIndex(n, 0, 15);
  SetStored(estado_impresora_[n], value, EstadoImpresoraName(n));
}

bool Control::EstadoFiscal(int n) const {
  CheckIndex(n, 0, 15);
  return estado_fiscal_[n];
}

void Control::SetEstadoFiscal(int n, bool value) {
  CheckIndex(n, 0, 15);
  SetStored(estado_fiscal_[n], value, EstadoFiscalName(n));
}

int16_t Control::NPuerto() const {
  return port_->CommPort();
}

void Control::SetNPuerto(int16_t value) {
  port_->SetCommPort(value);  // a refused value throws before anyone is told
  Notify("NPuerto");
}

void Control::Notify(const char* name) {
  if (container_ != nullptr) container_->PropertyChanged(name);
}

void Control::RaiseDesignModeErrorFor(const char* /*name*/) {
  RaiseDesignModeError();
}

}  // namespace fiscal
