// The demo's receipt in C++, bound early: the program calls the members of DAVEZAD's KR40
// through its dual interface _KR40 (declared in fiscal_controls.h, written from the
// libraries' member tables), not through IDispatch.
//
//   receipt.exe [PORT]     default COM1; DAVEZAD.OCX must be registered, or used side by
//                          side (see docs/side-by-side.md)
//
// Every parameter is passed by reference: the control may write a new text into a BSTR
// (freeing the old one), so every text is a BSTR the program owns and frees (sample.h). A
// failure is an HRESULT 0x800A0000 + the error number, with its Source and Description in
// the thread's error info. recovery.cpp shows what to do after error 200.
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sample.h"

namespace {

// What one step gave: the call's HRESULT and the result it stored; false when it did not
// succeed.
bool Check(DAVEZAD::_KR40* fp, const char* command, HRESULT hr, VARIANT_BOOL ok) {
  if (FAILED(hr)) {
    std::printf("%s: error %d %s\n", command, static_cast<int>(HRESULT_CODE(hr)),
                ErrorText().c_str());
    if (HRESULT_FACILITY(hr) == FACILITY_CONTROL && HRESULT_CODE(hr) == 200)
      std::printf(
          "  The printer did not answer. Before repeating %s, ask it for its state and\n"
          "  compare (see recovery.cpp and the reference manual, error 200).\n",
          command);
    return false;
  }
  const std::string printer = Read(fp, &DAVEZAD::_KR40::get_Resp_1);
  const std::string fiscal = Read(fp, &DAVEZAD::_KR40::get_Resp_2);
  if (ok == VARIANT_FALSE) {
    std::printf("%s: refused by the printer (status words %s %s)\n", command, printer.c_str(),
                fiscal.c_str());
    return false;
  }
  std::printf("%s: done (status words %s %s)\n", command, printer.c_str(), fiscal.c_str());
  return true;
}

bool PrintReceipt(DAVEZAD::_KR40* fp) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr = S_OK;

  // 1. Open the receipt for a customer; the five other optional fields are left out.
  Text customer(L"Maria Perez");
  Text tax_number(L"V-12345678");
  hr = fp->AbrirCF(&customer, &tax_number, nullptr, nullptr, nullptr, nullptr, nullptr, &ok);
  if (!Check(fp, "AbrirCF", hr, ok)) return false;

  // 2. Two items; the amounts come back scaled to the printer's implied decimals.
  Text description(L"Cafe molido 500 g");
  short attribute = 0;
  Text quantity(L"2");
  Text price(L"4.75");
  Text rate(L"16");
  hr = fp->Item(&description, &attribute, &quantity, &price, &rate, nullptr, &ok);
  if (!Check(fp, "Item", hr, ok)) return false;
  std::printf("  sent as quantity %s, price %s, rate %s\n", quantity.Narrow().c_str(),
              price.Narrow().c_str(), rate.Narrow().c_str());
  Text description2(L"Pan campesino");
  short attribute2 = 1;
  Text quantity2(L"1");
  Text price2(L"2.10");
  Text rate2(L"8");
  hr = fp->Item(&description2, &attribute2, &quantity2, &price2, &rate2, nullptr, &ok);
  if (!Check(fp, "Item", hr, ok)) return false;

  // 3. The subtotal, as the printer reports it.
  hr = fp->SubTotal(&ok);
  if (!Check(fp, "SubTotal", hr, ok)) return false;
  std::printf("  subtotal: %s\n", Read(fp, &DAVEZAD::_KR40::get_Resp_3).c_str());

  // 4. A cash payment of 15.00, and 5. the closing.
  Text payment(L"15.00");
  hr = fp->PagoCF(&payment, &ok);
  if (!Check(fp, "PagoCF", hr, ok)) return false;
  hr = fp->CerrarCF(&ok);
  if (!Check(fp, "CerrarCF", hr, ok)) return false;

  // 6. The printer's serial number.
  hr = fp->ObtenerSerial(&ok);
  if (!Check(fp, "ObtenerSerial", hr, ok)) return false;
  std::printf("  serial number: %s\n", Read(fp, &DAVEZAD::_KR40::get_Resp_3).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const short port = static_cast<short>(argc > 1 ? std::atoi(argv[1]) : 1);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  DAVEZAD::_KR40* fp = CreateKR40();
  if (fp == nullptr) {
    CoUninitialize();
    return 2;
  }
  int status = 1;
  const HRESULT hr = fp->put_NPuerto(port);
  if (FAILED(hr)) {
    std::printf("NPuerto %d refused (error %d)\n", port, static_cast<int>(HRESULT_CODE(hr)));
  } else if (PrintReceipt(fp)) {
    std::printf("The receipt was printed.\n");
    status = 0;
  } else {
    std::printf("The receipt was not printed.\n");
  }
  fp->Release();
  CoUninitialize();
  return status;
}
