/*
 * Turns parameters and the counters of a file's analysis into readable sentences. NoteParameters
 * starts its list afresh, while NoteFileFacts adds behind the notes already in the file's end
 * record, so that record's noteCount must be valid beforehand. Both take a slot from NextNote and
 * write it through Append; a full list yields a null slot that Append ignores, so callers need no
 * check and later notes are simply dropped.
 */
#include "analysis/miss_notes.h"

#include "platform/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// A slot counts as used as soon as it is handed out, so a caller should ask only once it has
// something to say. The text is emptied because Append looks for its end with strlen.
static char *NextNote(ParameterNotes *notes)
{
    if (notes->count >= MISS_NOTES_MAX)
        return nullptr;
    char *text = notes->text[notes->count++];
    text[0] = '\0';
    return text;
}

static char *NextNote(AnalysisFileEnd *end)
{
    if (end->noteCount >= ANALYSIS_MAX_NOTES)
        return nullptr;
    char *text = end->notes[end->noteCount++];
    text[0] = '\0';
    return text;
}

static void Append(char *note, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Appends to a note of MISS_NOTE_CAP bytes (none: nothing), cut at its end.
static void Append(char *note, const char *format, ...)
{
    if (!note)
        return;
    // used is at most MISS_NOTE_CAP - 1, so the size passed on is at least 1 and the note stays
    // terminated. A full note takes nothing more.
    size_t used = strlen(note);
    va_list args;
    va_start(args, format);
    vsnprintf(note + used, MISS_NOTE_CAP - used, format, args);
    va_end(args);
}

// The result serves both as a test and as the letter to print; anything but a capital A to F gives
// 0.
static int ChosenEpochLetter(const SpikeParams *p)
{
    return p->stimulusEpoch >= 'A' && p->stimulusEpoch <= 'F' ? p->stimulusEpoch : 0;
}

void NoteParameters(const SpikeParams *p, ParameterNotes *notes)
{
    notes->count = 0;
    // Written as a negation so that a NaN duration is reported too.
    if (!(p->maxSpikeDurationMs > 0)) {
        char *note = NextNote(notes);
        Append(note,
               "with a maximum spike duration of %g ms no spike longer than one sample can be "
               "counted (set maxSpikeDurationMs)",
               (double)p->maxSpikeDurationMs);
    }
    // Equal sweep numbers are fine, as they name a single noise sweep.
    if (p->detectionMethod == 'R' && p->firstNoiseSweep > p->lastNoiseSweep) {
        char *note = NextNote(notes);
        Append(note,
               "the first noise sweep (%d) comes after the last (%d), so no noise level can be "
               "measured (set firstNoiseSweep and lastNoiseSweep)",
               (int)p->firstNoiseSweep, (int)p->lastNoiseSweep);
    }
}

// "57 candidates longer than ..." and the like, one phrase per reason.
static void AppendReason(char *note, int *phrases, long long count, const char *what)
{
    if (count <= 0)
        return;
    // phrases counts only what was written, so a reason with a zero count leaves no stray comma.
    Append(note, "%s%lld candidate%s %s", *phrases > 0 ? ", " : "", count, count == 1 ? "" : "s",
           what);
    ++*phrases;
}

static void AppendChannelRejects(char *note, const SpikeParams *p, int channel,
                                 const RejectTotals *t)
{
    long long total = 0;
    for (long long n : t->reasons)
        total += n;
    // Returning before the channel prefix keeps channels without rejects out of the note that all
    // channels share.
    if (total == 0)
        return;
    Append(note, "%schannel %d: ", note[0] ? "; " : "", channel);
    int phrases = 0;
    char what[256];
    double median = RejectTotalsMedianTooLongMs(t);
    // Candidates that fall back inside the threshold soon but not past the
    // hysteresis level are too long for all their short time above it.
    const char *rest = p->detectionMethod != 'R' && median >= 0 && median <= p->maxSpikeDurationMs
                           ? ", then not back past the hysteresis level"
                           : "";
    // With a maximum of 5 ms and a median of 3.2 ms, a method other than 'R' gives "(median 3.2 ms
    // above the threshold, then not back past the hysteresis level)"; a median of 7 ms drops the
    // last part. A negative median is left out.
    if (median >= 0)
        TextFormat(what, sizeof what, "longer than the maximum spike duration of %g ms (median %.1f ms %s%s)",
                   (double)p->maxSpikeDurationMs, median,
                   p->detectionMethod == 'R' ? "until the slope turned back" : "above the threshold", rest);
    else
        TextFormat(what, sizeof what, "longer than the maximum spike duration of %g ms",
                   (double)p->maxSpikeDurationMs);
    AppendReason(note, &phrases, t->reasons[REJECT_TOO_LONG], what);
    if (ChosenEpochLetter(p))
        TextFormat(what, sizeof what, "with the peak outside epoch %c", ChosenEpochLetter(p));
    else
        TextFormat(what, sizeof what, "with the peak before the counting onset of %g ms",
                   (double)p->countOnsetMs);
    AppendReason(note, &phrases, t->reasons[REJECT_OUTSIDE_WINDOW], what);
    AppendReason(note, &phrases, t->reasons[REJECT_NOT_REARMED],
                 "never back past the hysteresis level before the end of a sweep");
    AppendReason(note, &phrases, t->reasons[REJECT_OPEN_AT_END], "still open at the end of a sweep");
    // The verb follows the total over all reasons, not the count in the last phrase.
    Append(note, total == 1 ? " was not counted" : " were not counted");
}

// "channels 1 and 3 are recorded in pA, but ...": one note for each unit
// other than mV, so that a recording of many current channels gets one line.
static void NoteChannelUnits(const SpikeParams *p, const AnalysisFileFacts *facts, AnalysisFileEnd *end)
{
    for (int k = 0; k < facts->channelCount; ++k) {
        const char *unit = facts->units[k];
        int told = strcmp(unit, "mV") == 0;
        // A unit is reported at its first channel only. For mV, pA, nA, pA, k = 1 gathers the
        // second and fourth channels, k = 2 reports nA, and k = 3 finds pA already told.
        for (int j = 0; j < k && !told; ++j)
            told = strcmp(facts->units[j], unit) == 0;
        if (told)
            continue;
        int same[ABF_MAX_CHANNELS];
        int count = 0;
        for (int j = k; j < facts->channelCount; ++j)
            if (strcmp(facts->units[j], unit) == 0)
                same[count++] = facts->channels[j];
        char *note = NextNote(end);
        Append(note, "channel%s ", count > 1 ? "s" : "");
        // Three channels read "1, 3 and 5", two read "1 and 3".
        for (int i = 0; i < count; ++i)
            Append(note, "%s%d", i == 0 ? "" : i == count - 1 ? " and " : ", ", same[i]);
        Append(note, " %s recorded in %s, but the threshold of %g and the hysteresis level of %g are in mV",
               count > 1 ? "are" : "is", unit[0] ? unit : "no unit", (double)p->thresholdMv,
               (double)p->hysteresisMv);
    }
}

void NoteFileFacts(const SpikeParams *p, const AnalysisFileFacts *facts, AnalysisFileEnd *end)
{
    if (facts->explained) {
        // Collected locally first, because taking a slot before knowing whether any channel has
        // rejects could leave an empty note in the list.
        char rejects[MISS_NOTE_CAP] = "";
        for (int k = 0; k < facts->channelCount; ++k)
            AppendChannelRejects(rejects, p, facts->channels[k], &facts->rejects[k]);
        if (rejects[0])
            Append(NextNote(end), "%s", rejects);
    }
    if (facts->epochMissingSweeps > 0) {
        // The count may be above zero only when an epoch A to F is chosen: a letter of 0 would end
        // the text right after "epoch ".
        char *note = NextNote(end);
        Append(note, "epoch %c is not in the stimulus of %u of the %u sweeps; nothing was counted there",
               ChosenEpochLetter(p), facts->epochMissingSweeps, facts->sweepCount);
    }
    if (p->detectionMethod != 'R' && facts->unitsRecorded)
        NoteChannelUnits(p, facts, end);
    if (facts->noiseSweepsPastEnd) {
        Append(NextNote(end),
                   "the noise sweeps %d to %d reach past the last sweep; the file has sweeps 1 to %u "
                   "(set firstNoiseSweep and lastNoiseSweep within them)",
                   (int)p->firstNoiseSweep, (int)p->lastNoiseSweep, facts->sweepCount);
    }
}
