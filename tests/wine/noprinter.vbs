' A command with no printer answering: error 200 with Source "Time Out" and Description
' "Error de Comunicaion", the placeholder reply in Entrada, the reply properties of the
' last good command kept, and a later command that can open the port again.
'
'   cscript //nologo noprinter.vbs PROGID PORT WAIT
'
' PORT is a COM port with nothing that answers. WAIT 1: the port opens and the control
' waits out the ten seconds (a pty whose printer is silent); WAIT 0: the port fails at
' once (mapped to a path where nothing is). Prints "OK: ..." and exits 0 when every
' check held, "FAILED: ..." and exit code 1 otherwise.

Dim progid, port, waits, fp, ok, started, elapsed, attempt
progid = WScript.Arguments(0)
port = CInt(WScript.Arguments(1))
waits = (WScript.Arguments(2) = "1")
Set fp = CreateObject(progid)
fp.NPuerto = port
fp.Resp_4 = "kept"

For attempt = 1 To 2
  ' A silent printer costs ten seconds once; the second attempt shows that the port can
  ' be opened again, on a port that fails at once.
  If attempt = 2 And waits Then Exit For
  started = Timer
  On Error Resume Next
  ok = fp.CerrarCF()
  Same Err.Number, 200, "error number"
  Same Err.Source, "Time Out", "error source"
  Same Err.Description, "Error de Comunicaion", "error description"
  Err.Clear
  On Error GoTo 0
  elapsed = Timer - started
  If elapsed < 0 Then elapsed = elapsed + 86400
  If waits Then
    Check elapsed >= 9.4 And elapsed <= 11.5, "the wait lasts about ten seconds (" & elapsed & " s)"
  Else
    Check elapsed < 5, "a port that fails ends the command at once (" & elapsed & " s)"
  End If
  Same fp.Entrada, Chr(2) & Chr(28) & Chr(28) & Chr(3), "Entrada holds the placeholder reply"
  Same fp.Resp_4, "kept", "the reply properties keep their values"
  Check Mid(fp.Salida, 3, 1) = "E" And Left(fp.Salida, 1) = Chr(2), "Salida holds the framed request"
Next

If failures = 0 Then
  WScript.Echo "OK: " & progid & ": error 200 with no printer on COM" & port
  WScript.Quit 0
End If
WScript.Echo "FAILED: " & progid & ": " & failures & " check(s) failed"
WScript.Quit 1
