// The table of velt-view, as text for the console and as the cells that the
// page shows: one row per node, in the view's order.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "view/statistics.h"

namespace velt::view {

// DD/MM of the k-th day of the view (0: the oldest).
std::string DayLabel(const ViewData& v, int k);
// DD/MM/YYYY of the report day.
std::string ReportDayText(const ViewData& v);

struct TableRow {
  std::string node;                  // zone:net/node.point
  std::string minimum;               // seconds
  std::vector<std::string> sessions;  // per day, oldest first
  std::string dayEvents;             // on the report day
  std::string events;                // over every day of the view
  std::string shortest, median;      // seconds, "-" without a pause
  std::string atHalf, atTwice;       // events with half and twice the minimum
  std::string rule;                  // "3: 2:5020/1234.* 600", or "none"
};

// The column heads; sessions get one per day.
TableRow TableHead(const ViewData& v);
std::vector<TableRow> TableRows(const ViewData& v);

// The whole text: a line on the view, the table, and the totals per day.
// Text of velt.cfg (PATH:) is code page 866 and comes out as UTF-8.
std::string TableText(const ViewData& v, const std::string& historyName);
// The same text written to a stream a piece at a time.
void WriteTableText(const ViewData& v, const std::string& historyName, std::ostream& stream);

// Code page 866 bytes as UTF-8 text.
std::string Cp866ToUtf8(std::string_view bytes);

}  // namespace velt::view
