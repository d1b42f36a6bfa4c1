// Parameter files: any bytes read as a profile file into a table of every
// kind, then written and read again. Looks for crashes, overruns and reads
// that do not settle after one write and read.
#include "paramdlg/paramdlg.h"
#include "platform/profile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
struct Record {
    char text[100];
    int32_t integer;
    float real;
    char choice;
    char yesNo;
    int32_t flag;
    float bounded;
};

void Describe(Record *r, ParamItem *rows, uint32_t *pages, TabDialogSpec *desc)
{
    rows[0] = {r->text, nullptr, PARAM_TEXT, "Text", 0, 0, sizeof r->text};
    rows[1] = {&r->integer, nullptr, PARAM_INT, "Integer", 0, 0, 0};
    rows[2] = {&r->real, nullptr, PARAM_REAL | PARAM_PAGE_END, "Real", 0, 0, 0};
    rows[3] = {&r->choice, "ABC", PARAM_CHOICE, "Choice:A,B,C", 0, 0, 0};
    rows[4] = {&r->yesNo, nullptr, PARAM_YES_NO, "YesNo", 0, 0, 0};
    rows[5] = {&r->flag, nullptr, PARAM_FLAG, "Flag", 0, 0, 0};
    rows[6] = {&r->bounded, nullptr, PARAM_REAL | PARAM_BOUNDED, "Bounded", 50, -60, 0};
    BuildPageSizes(rows, 7, pages);
    TabDialogSetDefaults(desc);
    desc->items = rows;
    desc->pageSizes = pages;
}
// Writes r through its table and reads the text back into r.
void RoundTrip(Record *r)
{
    ParamItem rows[7];
    uint32_t pages[MAX_PAGES + 1];
    TabDialogSpec desc;
    Describe(r, rows, pages, &desc);
    PfProfile *out = PfProfileNew();
    PutParameters(out, "Parameters", &desc);
    size_t len = PfProfileText(out, nullptr, 0);
    char *text = (char *)malloc(len + 1);
    PfProfileText(out, text, len + 1);
    PfProfileFree(out);
    PfProfile *in = PfProfileFromText(text, len);
    GetParameters(in, "Parameters", &desc);
    PfProfileFree(in);
    free(text);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Record first = {"Start", 1, 0.5f, 'A', 'Y', 1, -25};
    ParamItem rows[7];
    uint32_t pages[MAX_PAGES + 1];
    TabDialogSpec desc;
    Describe(&first, rows, pages, &desc);

    PfProfile *in = PfProfileFromText((const char *)data, size);
    if (in == nullptr)
        return 0;
    GetParameters(in, "Parameters", &desc);
    for (int r = 0; r < 7; ++r) {
        char text[PARAM_TEXT_CAP];
        FormatValue(&desc, text, sizeof text, r);
        CheckFieldText(&desc, r, r, text, nullptr);
    }
    PfProfileFree(in);

    // After one write and read every value is in its stored form; a second
    // write and read must change nothing.
    Record second = first;
    RoundTrip(&second);
    Record third = second;
    RoundTrip(&third);
    if (second.integer != third.integer || second.choice != third.choice ||
        second.yesNo != third.yesNo || second.flag != third.flag ||
        memcmp(&second.real, &third.real, sizeof(float)) != 0 ||
        memcmp(&second.bounded, &third.bounded, sizeof(float)) != 0 ||
        strcmp(second.text, third.text) != 0)
        abort();
    return 0;
}
