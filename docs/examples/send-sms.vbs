' Sends one SMS through SMS.SMSCntr: cscript //nologo send-sms.vbs
On Error Resume Next
Set sms = CreateObject("SMS.SMSCntr")
answer = sms.SendSMS("89261234567", "Hello from the PC")
If Err.Number <> 0 Then answer = "error " & Hex(Err.Number) & ": " & Err.Description
WScript.Echo answer
If answer = "Send success" Then WScript.Quit 0 Else WScript.Quit 1
