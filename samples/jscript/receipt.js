// The demo's receipt in JScript: one fiscal receipt for a customer, two items, the
// subtotal, a cash payment and the closing, then the printer's serial number.
//
//   cscript //nologo receipt.js [PROGID [PORT]]     default DAVEZAD.KR40 on COM1
//
// JScript passes arguments by value: the scaled amounts are not written back into the
// script's variables. An automation error arrives as an exception whose number is the
// HRESULT (0x800A0000 + the error number, as a signed number).
var args = WScript.Arguments;
var progId = args.length > 0 ? args(0) : "DAVEZAD.KR40";
var port = args.length > 1 ? parseInt(args(1), 10) : 1;

var fp;
try {
  fp = new ActiveXObject(progId);
} catch (e) {
  WScript.Echo("Cannot create " + progId + ": is it registered?");
  WScript.Quit(2);
}
fp.NPuerto = port;

// Runs one step; ends the script when it did not succeed.
function step(command, call) {
  var ok;
  try {
    ok = call();
  } catch (e) {
    var number = e.number & 0xFFFF;
    WScript.Echo(command + ": error " + number + ": " + e.description);
    if (number == 200)
      WScript.Echo("  The printer did not answer. Before repeating " + command +
                   ", ask it for its state and compare (see the reference manual, error 200).");
    WScript.Echo("The receipt was not printed.");
    WScript.Quit(1);
  }
  if (!ok) {
    WScript.Echo(command + ": refused by the printer (status words " + fp.Resp_1 + " " +
                 fp.Resp_2 + ")");
    WScript.Echo("The receipt was not printed.");
    WScript.Quit(1);
  }
  WScript.Echo(command + ": done (status words " + fp.Resp_1 + " " + fp.Resp_2 + ")");
}

step("AbrirCF", function () { return fp.AbrirCF("Maria Perez", "V-12345678"); });
step("Item", function () { return fp.Item("Cafe molido 500 g", 0, "2", "4.75", "16"); });
step("Item", function () { return fp.Item("Pan campesino", 1, "1", "2.10", "8"); });
step("SubTotal", function () { return fp.SubTotal(); });
WScript.Echo("  subtotal: " + fp.Resp_3);
step("PagoCF", function () { return fp.PagoCF("15.00"); });
step("CerrarCF", function () { return fp.CerrarCF(); });
step("ObtenerSerial", function () { return fp.ObtenerSerial(); });
WScript.Echo("  serial number: " + fp.Resp_3);
WScript.Echo("The receipt was printed.");
WScript.Quit(0);
