#pragma once
// The backend's side of a frame, from backend_frame_bench, to set beside the page's.

#include <nlohmann/json.hpp>

namespace varnel_gui::page_bench {

// The median time of the 50-level frame's JSON from backend_frame_bench's JSON report (one
// short pass when `quick`): the benchmark named for the frame's JSON, else the whole 50-level
// frame, as {"us", "name"}; {"error"} saying why when there is neither.
nlohmann::json backend_frame(bool quick);

}  // namespace varnel_gui::page_bench
