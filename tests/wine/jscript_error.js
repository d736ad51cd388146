// A JScript client: arguments by value (JScript has no by-reference variables), a
// result, and an automation error as e.number, the HRESULT as a signed number.
//
//   cscript //nologo jscript_error.js PROGID PRINTER_PORT DEAD_PORT
//
// PRINTER_PORT has a printer that answers; DEAD_PORT is mapped to a path where nothing
// is. Prints "OK: ..." and exits 0 when every check held, "FAILED: ..." and 1 otherwise.
var failures = 0;
function check(condition, what) {
  if (!condition) {
    failures++;
    WScript.Echo("  check failed: " + what);
  }
}

var args = WScript.Arguments;
var progid = args(0);
var fp = new ActiveXObject(progid);

fp.NPuerto = parseInt(args(1), 10);
check(fp.Item("Pan", 0, "2", "1.5", "12") === true, "Item with values returns true");
var salida = fp.Salida;
check(salida.substr(2, 6) === "B\x1cPan\x1c", "Item body: " + escape(salida));
check(fp.Resp_1 === "0080", "Resp_1 read as a property");

fp.NPuerto = parseInt(args(2), 10);
var caught = null;
try {
  fp.CerrarCF();
} catch (e) {
  caught = e;
}
check(caught !== null, "CerrarCF with no printer throws");
if (caught !== null) {
  check(caught.number === -2146828088, "e.number is 0x800A00C8 as a signed number: " + caught.number);
  check((caught.number & 0xFFFF) === 200, "error 200 in the low word");
  check(caught.description === "Error de Comunicaion", "e.description: " + caught.description);
}

caught = null;
try {
  fp.NPuerto = 0;
} catch (e) {
  caught = e;
}
check(caught !== null && (caught.number & 0xFFFF) === 8002, "a port number out of range: error 8002");

if (failures === 0) {
  WScript.Echo("OK: " + progid + ": JScript sees values, results and e.number");
  WScript.Quit(0);
}
WScript.Echo("FAILED: " + progid + ": " + failures + " check(s) failed");
WScript.Quit(1);
