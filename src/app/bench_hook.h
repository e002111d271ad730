#pragma once
// A benchmark driver built into the program, off unless TIDEWELL_BENCH_SCRIPT is set. It works
// the real windows the way a user does (the site list, Go, a row of the remote listing, the
// Download button, a double-click on a folder) and prints its timings as "key: value" lines on
// standard output, then leaves through the main window's exit. bench/gui_bench.sh runs it.
//
// The script is a list of steps separated by ';':
//   open <site>               pick the site in the site list, press Go, wait for the listing
//   download <file> <bytes>   select the file's row, press Download, wait until the file is whole
//   list <folder> <rows>      double-click the folder's row, wait until its rows are painted
// Names must not contain blanks or ';'.
//
// Figures: download_s (click to the file whole and the connection idle), ui_lag_p99_ms,
// ui_lag_max_ms, ui_lag_ticks (a 10 ms timer on the UI thread during the download); list_s
// (double-click to the first processed paint with every row), list_first_rows_s and
// list_all_rows_s (the first and the last row in the model), list_model_resets and
// list_model_inserts (each one costs the view a relayout of all its rows), list_ui_lag_max_ms.
// A failed step prints "bench_error: ..." and the program exits as usual.

namespace tw::app {

// Starts the driver when TIDEWELL_BENCH_SCRIPT is set; otherwise does nothing. Call it after the
// QApplication exists and before the program's run.
void startBenchHookIfRequested();

} // namespace tw::app
