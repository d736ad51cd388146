/*
 * Builds the function tables through which vtable clients reach a DualHandler. The `this` that a
 * client passes is a DualFace, from which every function here recovers the handler before
 * forwarding the call. The member functions are template instances, one per table position and
 * argument count, so each has its position compiled in and hands it to DualCall with the raw
 * arguments. DualVtableOf assembles the instances that fit an interface's slots and caches the
 * resulting table.
 */
#include "packaging/object/dual_vtable.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "packaging/object/dispatch.h"

namespace fiscal::packaging {

namespace {

// The largest interface has 139 member functions and the longest method (AbrirCF) seven
// parameters and its result.
constexpr std::size_t kMaxSlots = 160;
// Counted without `this`: seven parameters and the result pointer make 8. Entries therefore has
// nine rows, for 0 to 8 arguments.
constexpr std::size_t kMaxArgs = 8;

DualHandler* HandlerOf(void* self) noexcept {
  // The cast holds because the interface pointer given to clients is the address of a DualFace,
  // not of the handler.
  return static_cast<DualFace*>(self)->handler;
}

HRESULT STDMETHODCALLTYPE FaceQueryInterface(void* self, REFIID riid, void** out) noexcept {
  return HandlerOf(self)->DualQueryInterface(riid, out);
}
ULONG STDMETHODCALLTYPE FaceAddRef(void* self) noexcept {
  return HandlerOf(self)->DualAddRef();
}
ULONG STDMETHODCALLTYPE FaceRelease(void* self) noexcept {
  return HandlerOf(self)->DualRelease();
}
HRESULT STDMETHODCALLTYPE FaceGetTypeInfoCount(void* self, UINT* count) noexcept {
  return HandlerOf(self)->DualGetTypeInfoCount(count);
}
HRESULT STDMETHODCALLTYPE FaceGetTypeInfo(void* self, UINT index, LCID lcid,
                                          ITypeInfo** info) noexcept {
  return HandlerOf(self)->DualGetTypeInfo(index, lcid, info);
}
HRESULT STDMETHODCALLTYPE FaceGetIDsOfNames(void* self, REFIID riid, LPOLESTR* names, UINT count,
                                            LCID lcid, DISPID* ids) noexcept {
  return HandlerOf(self)->DualGetIDsOfNames(riid, names, count, lcid, ids);
}
HRESULT STDMETHODCALLTYPE FaceInvoke(void* self, DISPID dispid, REFIID riid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                     UINT* arg_err) noexcept {
  return HandlerOf(self)->DualInvoke(dispid, riid, lcid, flags, params, result, excep, arg_err);
}

template <std::size_t>
using Arg = uintptr_t;

template <std::size_t Slot, class Seq>
struct SlotFunction;

template <std::size_t Slot, std::size_t... I>
struct SlotFunction<Slot, std::index_sequence<I...>> {
  // The number of parameters must equal the member's stack arguments: under 32-bit stdcall the
  // callee pops them, so an instance of another count would unbalance the client's stack.
  static HRESULT STDMETHODCALLTYPE Call(void* self, Arg<I>... args) noexcept {
    // The trailing 0 keeps the array from having zero length when there are no arguments; two
    // arguments give {a, b, 0}.
    const uintptr_t slots[sizeof...(I) + 1] = {args..., 0};
    return HandlerOf(self)->DualCall(Slot, slots);
  }
};

template <class F>
VtableEntry Entry(F* fn) {
  return reinterpret_cast<VtableEntry>(fn);
}

// Entries for every table position with `N` arguments.
template <std::size_t N, std::size_t... S>
std::array<VtableEntry, kMaxSlots> EntriesWith(std::index_sequence<S...>) {
  return {{Entry(&SlotFunction<S, std::make_index_sequence<N>>::Call)...}};
}

template <std::size_t... N>
std::array<std::array<VtableEntry, kMaxSlots>, kMaxArgs + 1> AllEntries(std::index_sequence<N...>) {
  return {{EntriesWith<N>(std::make_index_sequence<kMaxSlots>{})...}};
}

const std::array<std::array<VtableEntry, kMaxSlots>, kMaxArgs + 1>& Entries() {
  // Filled on first use, with 9 rows of 160 pointers; the row is the argument count and the column
  // the table position.
  static const auto entries = AllEntries(std::make_index_sequence<kMaxArgs + 1>{});
  return entries;
}

std::unique_ptr<std::vector<VtableEntry>> Build(const members::Interface& iface) {
  const std::vector<VtableSlot> slots = VtableSlotsOf(iface);
  if (slots.size() > kMaxSlots) return nullptr;
  auto table = std::make_unique<std::vector<VtableEntry>>();
  table->reserve(7 + slots.size());
  table->push_back(Entry(&FaceQueryInterface));
  table->push_back(Entry(&FaceAddRef));
  table->push_back(Entry(&FaceRelease));
  table->push_back(Entry(&FaceGetTypeInfoCount));
  table->push_back(Entry(&FaceGetTypeInfo));
  table->push_back(Entry(&FaceGetIDsOfNames));
  table->push_back(Entry(&FaceInvoke));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const auto n = static_cast<std::size_t>(slots[i].arg_count);
    if (n > kMaxArgs) return nullptr;
    // Member i lands at table index 7 + i but reports itself to DualCall as i, so the handler must
    // number its slots in the order of VtableSlotsOf.
    table->push_back(Entries()[n][i]);
  }
  return table;
}

}  // namespace

const VtableEntry* DualVtableOf(const members::Interface& iface) {
  static std::mutex mutex;
  static std::map<const members::Interface*, std::unique_ptr<std::vector<VtableEntry>>> tables;
  const std::lock_guard<std::mutex> lock(mutex);
  auto it = tables.find(&iface);
  // A table that could not be built is stored as null as well, so later calls return nullptr
  // without trying again. The key is the address of `iface`, not its contents.
  if (it == tables.end()) it = tables.emplace(&iface, Build(iface)).first;
  return it->second ? it->second->data() : nullptr;
}

}  // namespace fiscal::packaging
