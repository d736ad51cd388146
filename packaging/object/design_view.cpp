/*
 * Paints a Picture onto a device context, and shows the same painting in a child window of the
 * host's form. CreateDesignWindow registers the window class on demand and leaves the picture's
 * address in the window's user data, where the window procedure finds it on WM_PAINT and hands it
 * to PaintPicture. DestroyDesignWindow clears that address before the window goes, then tries to
 * drop the class, which the next creation registers again.
 */
#include "packaging/object/design_view.h"

#include <cstdint>
#include <vector>

#include "packaging/server/module.h"

namespace fiscal::packaging {

namespace {

constexpr wchar_t kWindowClass[] = L"FiscalControlDesignView";

int ScreenDpi(int axis) {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return 96;
  const int dpi = GetDeviceCaps(screen, axis);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// Called by the system on the host's thread: nothing may leave it.
LRESULT CALLBACK DesignWindowProc(HWND window, UINT message, WPARAM wparam,
                                  LPARAM lparam) noexcept {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      const auto* picture =
          reinterpret_cast<const Picture*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      RECT area;
      if (dc != nullptr && picture != nullptr && GetClientRect(window, &area)) {
        try {
          PaintPicture(dc, area, *picture);
        } catch (...) {
          // No memory for the picture's bits: the window stays unpainted.
        }
      }
      // Runs even when nothing was painted: BeginPaint and EndPaint validate the window, and
      // without them the system would keep sending WM_PAINT.
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the picture covers the whole window
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

bool RegisterDesignWindowClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (GetClassInfoExW(ThisModule(), kWindowClass, &wc)) return true;
  wc.cbSize = sizeof wc;
  // The picture is stretched to the client area, so a change of either dimension must repaint the
  // whole window.
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &DesignWindowProc;
  wc.hInstance = ThisModule();
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = kWindowClass;
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

void UnregisterDesignWindowClass() noexcept {
  UnregisterClassW(kWindowClass, ThisModule());
}

bool PaintPicture(HDC dc, const RECT& area, const Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() != static_cast<std::size_t>(picture.width * picture.height)) {
    return false;
  }
  // A top-down 24-bit DIB, rows padded to four bytes.
  const int stride = (picture.width * 3 + 3) & ~3;
  // The rounded stride makes a picture 5 pixels wide take 16 bytes a row: 15 of colour and one of
  // padding, which stays zero.
  std::vector<uint8_t> bits(static_cast<std::size_t>(stride * picture.height), 0);
  for (int y = 0; y < picture.height; ++y) {
    uint8_t* row = bits.data() + static_cast<std::size_t>(y * stride);
    for (int x = 0; x < picture.width; ++x) {
      const Rgb& c = picture.at(x, y);
      row[x * 3 + 0] = c.b;
      row[x * 3 + 1] = c.g;
      row[x * 3 + 2] = c.r;
    }
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture.width;
  info.bmiHeader.biHeight = -picture.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  // COLORONCOLOR drops surplus pixels when shrinking instead of combining them. The device context
  // belongs to the caller, so its old mode is put back below.
  const int old_mode = SetStretchBltMode(dc, COLORONCOLOR);
  const int lines =
      StretchDIBits(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, 0, 0,
                    picture.width, picture.height, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  if (old_mode != 0) SetStretchBltMode(dc, old_mode);
  return lines != 0 && lines != static_cast<int>(GDI_ERROR);
}

HWND CreateDesignWindow(HWND parent, const RECT& area, const Picture& picture) {
  if (parent == nullptr || !RegisterDesignWindowClass()) return nullptr;
  HWND window = CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                                area.left, area.top, area.right - area.left, area.bottom - area.top,
                                parent, nullptr, ThisModule(), nullptr);
  if (window != nullptr) {
    // The window keeps only the address, so `picture` must stay alive until DestroyDesignWindow.
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(const_cast<Picture*>(&picture)));
    // A WM_PAINT handled before the address was stored would have validated the window without
    // drawing, so another is asked for.
    InvalidateRect(window, nullptr, TRUE);
  }
  return window;
}

void DestroyDesignWindow(HWND window) {
  if (window == nullptr) return;
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
  // Fails while other controls still show a window of the class; the last one succeeds.
  UnregisterClassW(kWindowClass, ThisModule());
}

LONG HimetricToPixelsX(LONG himetric) {
  return MulDiv(himetric, ScreenDpi(LOGPIXELSX), 2540);
}
LONG HimetricToPixelsY(LONG himetric) {
  return MulDiv(himetric, ScreenDpi(LOGPIXELSY), 2540);
}
// MulDiv rounds to the nearest: 480 twips give 847 HIMETRIC, which HimetricToPixelsX turns into 32
// pixels at 96 DPI.
LONG TwipsToHimetric(LONG twips) {
  return MulDiv(twips, 2540, 1440);
}

}  // namespace fiscal::packaging
