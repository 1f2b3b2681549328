' A VBScript client of SMS.SMSCntr for the tests: "send NUMBER TEXT" or "close". Prints
' "answer: [TEXT]", or "error: CODE DESCRIPTION" and ends with 2. Wine's cscript prints nothing
' and exits 0 on a script error, so the script catches every error itself and always ends with
' WScript.Quit.
Option Explicit
Dim args, command, sms, answer
Set args = WScript.Arguments
command = ""
If args.Count > 0 Then command = args(0)
On Error Resume Next
Set sms = CreateObject("SMS.SMSCntr")
If Err.Number = 0 Then
  If command = "send" And args.Count = 3 Then
    answer = sms.SendSMS(args(1), args(2))
  ElseIf command = "close" And args.Count = 1 Then
    answer = sms.Close()
  Else
    Err.Raise 5, , "usage: send NUMBER TEXT | close"
  End If
End If
If Err.Number <> 0 Then
  WScript.Echo "error: " & Hex(Err.Number) & " " & Err.Description
  WScript.Quit 2
End If
WScript.Echo "answer: [" & answer & "]"
WScript.Quit 0
