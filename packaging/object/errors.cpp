/*
 * Turns C++ failures into what COM callers can read: an HRESULT, the thread's error info and, when
 * asked for, EXCEPINFO. ReportCurrentException sorts the exception in flight and passes an
 * AutomationError with a known origin to ReportError, which fills in missing texts and publishes
 * them.
 */
#include "packaging/object/errors.h"

#include <exception>
#include <new>

#include "packaging/call_trace.h"
#include "packaging/com_support.h"
#include "packaging/object/ansi_text.h"

namespace fiscal::packaging {

HRESULT HResultOfError(int32_t number) {
  // Only the low 16 bits of the number fit in the code: 13 becomes 0x800A000D.
  return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, static_cast<uint16_t>(number));
}

std::string StandardDescription(int32_t number) {
  switch (number) {
    case 6:
      return "Overflow";
    case 13:
      return "Type mismatch";
    case 387:
      return "'Set' not permitted";
    default:
      return "Application-defined or object-defined error";
  }
}

namespace {

// Best effort: if the error object cannot be created the thread's error info stays as it was, and
// the caller still gets its HRESULT.
void SetThreadErrorInfo(const GUID& iid, const std::wstring& source,
                        const std::wstring& description) {
  Ref<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.out())) || !create) {
    create.Abandon();
    return;
  }
  create->SetGUID(iid);
  create->SetSource(const_cast<LPOLESTR>(source.c_str()));
  create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
  create->SetHelpFile(nullptr);
  create->SetHelpContext(0);
  Ref<IErrorInfo> info;
  if (SUCCEEDED(create.Query(IID_IErrorInfo, info))) SetErrorInfo(0, info.get());
}

}  // namespace

HRESULT ReportError(const AutomationError& error, const ErrorOrigin& origin,
                    EXCEPINFO* excep) noexcept {
  const HRESULT hr = HResultOfError(error.number());
  try {
    const std::wstring source =
        WideFromText(error.source().empty() ? Text(origin.prog_id) : error.source());
    const std::wstring description = WideFromText(
        error.description().empty() ? StandardDescription(error.number()) : error.description());
    SetThreadErrorInfo(origin.iid != nullptr ? *origin.iid : GUID_NULL, source, description);
    if (excep == nullptr) return hr;
    *excep = EXCEPINFO{};
    // A client reads either wCode or scode, so wCode has to be 0 for the HRESULT in scode to
    // count.
    excep->wCode = 0;
    excep->scode = hr;
    // Both strings pass to the caller, who frees them. If an allocation gives null, that text is
    // missing but scode still tells the error.
    excep->bstrSource = SysAllocStringLen(source.data(), static_cast<UINT>(source.size()));
    excep->bstrDescription =
        SysAllocStringLen(description.data(), static_cast<UINT>(description.size()));
    return DISP_E_EXCEPTION;
  } catch (...) {
    // No memory for the texts: the number still reaches the caller.
    if (excep == nullptr) return hr;
    *excep = EXCEPINFO{};
    excep->scode = hr;
    return DISP_E_EXCEPTION;
  }
}

HRESULT ReportCurrentException(const ErrorOrigin* origin, EXCEPINFO* excep) noexcept {
  try {
    // Rethrows the exception being handled so that the clauses below can sort it by type; with
    // none in flight this would terminate the process.
    throw;
  } catch (const AutomationError& error) {
    if (origin == nullptr) return HResultOfError(error.number());
    return ReportError(error, *origin, excep);
  } catch (const std::bad_alloc&) {
    // Must precede the std::exception clause, which would also match bad_alloc and report it as
    // E_UNEXPECTED.
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    if (origin != nullptr) NoteUnexpected(origin->object, origin->trace, e.what());
    return E_UNEXPECTED;
  } catch (...) {
    if (origin != nullptr)
      NoteUnexpected(origin->object, origin->trace, "not a standard exception");
    return E_UNEXPECTED;
  }
}

}  // namespace fiscal::packaging
