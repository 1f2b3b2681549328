// A JScript client of SMS.SMSCntr for the tests: "send NUMBER TEXT" or "close". Prints
// "answer: [TEXT]", or "error: CODE DESCRIPTION" and ends with 2. Wine's cscript prints nothing
// and exits 0 on a script error, so the script catches every error itself and always ends with
// WScript.Quit.
var args = WScript.Arguments;
var code = 0;
try {
  var sms = new ActiveXObject("SMS.SMSCntr");
  var answer;
  if (args.length == 3 && args(0) == "send") {
    answer = sms.SendSMS(args(1), args(2));
  } else if (args.length == 1 && args(0) == "close") {
    answer = sms.Close();
  } else {
    throw new Error("usage: send NUMBER TEXT | close");
  }
  WScript.Echo("answer: [" + answer + "]");
} catch (e) {
  WScript.Echo("error: " + (e.number >>> 0).toString(16) + " " + e.message);
  code = 2;
}
WScript.Quit(code);
