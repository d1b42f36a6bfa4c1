#include "platform/ui.h"

#include <gtest/gtest.h>

TEST(PlatformUi, ScriptedServicesAnswerFromTheScriptAndLogEveryCall)
{
    const PfUiServices *previous = PfSetUi(PfScriptedUi());
    PfScriptedReset();
    PfScriptedQueueAnswer(PF_ANSWER_CANCEL);
    EXPECT_EQ(PfMessageBox(nullptr, "text", "Error", PF_BOX_OK_CANCEL | PF_ICON_WARNING), PF_ANSWER_CANCEL);
    EXPECT_EQ(PfMessageBox(nullptr, "again", "Error", PF_BOX_OK), PF_ANSWER_OK);
    PfBeep(PF_BEEP_DEFAULT);
    PfSetClipboardText("result");
    EXPECT_STREQ(PfScriptedLog(), "box|Error|text|49\nbox|Error|again|0\nbeep|0\nclip|result\n");
    EXPECT_STREQ(PfScriptedClipboard(), "result");
    PfSetUi(previous);
}
