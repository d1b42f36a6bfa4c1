// The analysis parameter table: the 34 rows through which SpikeParams is
// edited in the tabbed dialog and stored in parameter and settings files.
#pragma once

#include "analysis/params.h"
#include "paramdlg/paramdlg.h"

// Rows the table's storage holds.
constexpr int ANALYSIS_TABLE_CAPACITY = 58;
// Rows of the analysis table.
constexpr int ANALYSIS_ROW_COUNT = 34;

// Storage of one analysis table.
struct AnalysisTable {
    ParamItem items[ANALYSIS_TABLE_CAPACITY];
    const char *fieldNames[ANALYSIS_TABLE_CAPACITY];   // the SpikeParams field of each row
    uint32_t pageSizes[MAX_PAGES + 1];
    char pageNameText[MAX_PAGES][PARAM_PAGE_NAME_CAP];
    char *pageNames[MAX_PAGES];
};

// The program-wide analysis dialog's description: the table over
// gSpikeParams and the settings that live in it (font, mode, preferences, the
// "Status upon completion?" flag that the run driver reads). The shell fills it.
extern TabDialogSpec gAnalysisDialog;

// Writes the 34 rows (pointing into params) into program-wide storage and
// stores the table, its page-size list (4 pages of 8, 9, 8 and 9 rows) and its
// page names ("Main", "Intracellular", "Output", "Extracellular") in desc's
// items, pageSizes and pageNames. The storage is shared: registering again
// points the one table at the newest params. Other fields of desc are not
// touched.
void RegisterAnalysisParameters(TabDialogSpec *desc, SpikeParams *params);

// The same into table, which the caller owns (for a short-lived description,
// such as one that reads or prints a parameter record once).
void BuildAnalysisTable(AnalysisTable *table, TabDialogSpec *desc, SpikeParams *params);

// The row whose SpikeParams field name or label is key (case ignored), or -1.
// desc is the description BuildAnalysisTable filled from table.
int FindAnalysisRow(const AnalysisTable *table, const TabDialogSpec *desc, const char *key);
