// The pure cores of the modem link: the answer classifier and the plan of one submission.
#include <gtest/gtest.h>

#include "modem/ModemAnswer.h"
#include "modem/SubmissionPlan.h"

namespace telmira {
namespace {

TEST(ClassifyAnswer, TrimsWithoutLineErrorsAndFailsOnUpperCaseError) {
  struct Row {
    std::string text;
    int lineErrors;
    ModemAnswer expected;
  };
  const Row rows[] = {
      {"\r\nOK\r\n", 0, {AnswerKind::kAnswer, "OK", true, false}},
      {"\r\n> ", 0, {AnswerKind::kAnswer, ">", true, false}},
      {"\r\n+CMGS: 7\r\n\r\nOK\r\n", 0, {AnswerKind::kAnswer, "+CMGS: 7\r\n\r\nOK", true, false}},
      {"\r\n+CMS ERROR: 500\r\n", 0, {AnswerKind::kError, "+CMS ERROR: 500", true, true}},
      {"\r\n+CME ERROR: 10\r\n", 0, {AnswerKind::kError, "+CME ERROR: 10", true, true}},
      {"OK\r\n\r\nERROR", 0, {AnswerKind::kError, "OK\r\n\r\nERROR", true, true}},
      {"NOERRORS", 0, {AnswerKind::kError, "NOERRORS", true, true}},  // anywhere, even in a word
      {"an error in small letters", 0, {AnswerKind::kAnswer, "an error in small letters", true}},
      // Every byte up to the blank counts as a control character; 0x7F and above do not.
      {std::string("\0\x01 \x1F OK \x20", 8), 0, {AnswerKind::kAnswer, "OK", true, false}},
      {"\x7FOK\xFF", 0, {AnswerKind::kAnswer, "\x7FOK\xFF", true, false}},
      {"\r\n\r\n", 0, {AnswerKind::kAnswer, "", true, false}},
      {"", 0, {AnswerKind::kAnswer, "", true, false}},
      // With line errors the text is kept as it came.
      {"\r\nERROR\r\n", 4, {AnswerKind::kError, "\r\nERROR\r\n", true, true}},
      {"\r\nOK\xFF\r\n", 4, {AnswerKind::kAnswer, "\r\nOK\xFF\r\n", true, false}},
      {" OK ", -1, {AnswerKind::kAnswer, " OK ", true, false}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ClassifyAnswer(row.text, row.lineErrors), row.expected)
        << '"' << row.text << "\" with line errors " << row.lineErrors;
  }
}

TEST(SubmissionPlan, PreparesTheModemThenSendsEachPart) {
  const std::string ctrlZ(1, '\x1A');
  struct Row {
    std::vector<std::string> initCommands;
    std::string smscNumber;
    PduList parts;
    std::vector<std::string> preparation;
    std::vector<std::string> partCommands;
  };
  const Row rows[] = {
      // The default initialisation, the modem's own SMS centre, one part.
      {{"ATZ", "ATE0"},
       "",
       {{"0011000B919762214365F70000A705E8329BFD06", 19}},
       {"ATZ\r", "ATE0\r", "AT+CMGF=0\r"},
       {"AT+CMGS=19\r", "0011000B919762214365F70000A705E8329BFD06" + ctrlZ}},
      // No initialisation, an SMS centre given as it stands, two parts in order.
      {{},
       "+79262909090",
       {{"00AA", 1}, {"00BBCC", 140}},
       {"AT+CMGF=0\r", "AT+CSCA=\"+79262909090\"\r"},
       {"AT+CMGS=1\r", "00AA" + ctrlZ, "AT+CMGS=140\r", "00BBCC" + ctrlZ}},
      // An empty initialisation line is still sent as a bare CR; no parts give no commands.
      {{"", "AT+CMEE=1"},
       " 123",
       {},
       {"\r", "AT+CMEE=1\r", "AT+CMGF=0\r", "AT+CSCA=\" 123\"\r"},
       {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PlanPreparation(row.initCommands, row.smscNumber), row.preparation);
    EXPECT_EQ(PlanParts(row.parts), row.partCommands);
  }
}

}  // namespace
}  // namespace telmira
