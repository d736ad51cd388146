#pragma once
// The control as the designer shows it: its design picture painted into its area, on a
// device context (IViewObject::Draw) or in a child window of the host's form while the
// control is in-place active in design mode.
#include <windows.h>

#include "control/design_picture.h"

namespace fiscal::packaging {

// Paints `picture` stretched over `area` of `dc`; false when the device refused.
bool PaintPicture(HDC dc, const RECT& area, const Picture& picture);

// A visible child window of `parent` at `area` that paints `picture`; nullptr on failure.
HWND CreateDesignWindow(HWND parent, const RECT& area, const Picture& picture);
void DestroyDesignWindow(HWND window);
// Called when the library is unloaded: the window class names this library's code.
void UnregisterDesignWindowClass() noexcept;

// HIMETRIC (hundredths of a millimetre) to pixels of the screen, and twips to HIMETRIC.
LONG HimetricToPixelsX(LONG himetric);
LONG HimetricToPixelsY(LONG himetric);
LONG TwipsToHimetric(LONG twips);

}  // namespace fiscal::packaging
