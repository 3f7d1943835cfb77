// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/root_node_info.h"

#include <algorithm>
#include <cstring>

#include "model/data_run_list.h"

namespace korvex {

// Keeps at most kNameSize - 1 bytes of the name so name_ always ends in a 0. For example, a
// 300-byte name keeps its first 259 bytes and ends at name_[259].
root_node_info::root_node_info(std::string_view name, std::uint16_t attributes) : attributes_(attributes) {
  const std::size_t length = std::min(name.size(), kNameSize - 1);
  std::memcpy(name_, name.data(), length);
  name_[length] = 0;
  nameLength_ = static_cast<std::uint16_t>(length);
}

// The root stands for the whole device, so it has no data runs and gives callers null.
std::unique_ptr<IDataRunList> root_node_info::CreateDataRunList() const {
  return nullptr;
}

}  // namespace korvex
