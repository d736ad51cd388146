' Shared by the test scripts: tests/wine/lib.sh's run_cscript puts this text in front
' of every .vbs it runs (the script host has no include of its own). A script counts its
' failed checks in `failures` and gives its own verdict.
Option Explicit

Dim failures
failures = 0

Dim FS, DEL
FS = Chr(28)
DEL = Chr(127)

' Text with control characters and bytes above 126 shown as <hh>.
Function Shown(text)
  Dim i, c, out
  out = ""
  For i = 1 To Len(text)
    c = Asc(Mid(text, i, 1))
    If c < 32 Or c > 126 Then
      out = out & "<" & Right("0" & Hex(c), 2) & ">"
    Else
      out = out & Mid(text, i, 1)
    End If
  Next
  Shown = out
End Function

Sub Check(condition, what)
  If Not condition Then
    failures = failures + 1
    WScript.Echo "  check failed: " & what
  End If
End Sub

Sub Same(got, want, what)
  If CStr(got) <> CStr(want) Then
    failures = failures + 1
    WScript.Echo "  check failed: " & what & ": got """ & Shown(CStr(got)) & """, want """ & Shown(CStr(want)) & """"
  End If
End Sub

' The command body of the last exchange: Salida without STX, sequence byte and ETX.
Function Body(fp)
  Dim s
  s = fp.Salida
  Body = "(not a frame: " & Shown(s) & ")"
  If Len(s) >= 3 Then
    If Left(s, 1) = Chr(2) And Right(s, 1) = Chr(3) Then Body = Mid(s, 3, Len(s) - 3)
  End If
End Function

