/*
 * Hands out reference-counted COM factories, each bound to one library and one control class.
 * GetClassFactory makes the factory and asks it for the requested interface; a client then calls
 * CreateInstance, which passes the stored library and class on to CreateControlObject. Factories
 * and server locks feed the same module count, which keeps the library loaded while either is
 * outstanding.
 */
#include "packaging/server/class_factory.h"

#include <atomic>

#include "packaging/com_support.h"
#include "packaging/object/boundary.h"
#include "packaging/object/create.h"
#include "packaging/server/module.h"

namespace fiscal::packaging {

namespace {

class ClassFactory final : public IClassFactory {
 public:
  ClassFactory(const Library& library, ControlClass cls) : library_(library), cls_(cls) {}
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    return Guarded(
        [&]() -> HRESULT {
          if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
            return E_NOINTERFACE;
          }
          *out = static_cast<IClassFactory*>(this);
          AddRef();
          return S_OK;
        },
        out);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    return static_cast<ULONG>(refs_.fetch_add(1) + 1);
  }
  // The new count is kept in a local because the object, and refs_ with it, may be gone by the
  // return.
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const long left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IClassFactory
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                           void** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    return Guarded(
        [&]() -> HRESULT {
          // Aggregation is refused first, so the outer pointer handed on below is always null.
          if (outer != nullptr) return CLASS_E_NOAGGREGATION;
          return CreateControlObject(library_, cls_, outer, riid, out);
        },
        out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
    return Guarded([&]() -> HRESULT {
      if (lock) {
        ModuleAddRef();
      } else {
        ModuleRelease();
      }
      return S_OK;
    });
  }

 private:
  // Private, so that a factory can end only through Release and cannot be placed on the stack.
  ~ClassFactory() = default;

  // Members are destroyed in reverse order of declaration, so a member placed above this one would
  // outlive the module reference.
  ModuleReference module_;  // first: goes last
  std::atomic<long> refs_{1};
  // Held by reference, so the descriptor must outlive the factory.
  const Library& library_;
  const ControlClass cls_;
};

}  // namespace

HRESULT GetClassFactory(const Library& library, ControlClass cls, REFIID riid,
                        void** out) noexcept {
  if (out == nullptr) return E_POINTER;
  return Guarded(
      [&]() -> HRESULT {
        // The count starts at 1 and Adopt takes over that reference. QueryInterface adds the
        // caller's own, making 2, and the local's release leaves 1; for an unsupported interface
        // the release destroys the factory.
        const Ref<IClassFactory> factory =
            Ref<IClassFactory>::Adopt(new ClassFactory(library, cls));
        return factory->QueryInterface(riid, out);
      },
      out);
}

}  // namespace fiscal::packaging
