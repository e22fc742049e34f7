# Precompiled headers for the heavy third-party headers (Asio, nlohmann json,
# spdlog/fmt, FTXUI, GoogleTest, cpp-httplib): parsing them dominates the
# compile time of most of our files.
#
# tavik_precompile(TARGET GROUP) gives TARGET the headers of GROUP. The first
# target of a group compiles the header; later targets of the same group reuse
# it, so each group lands in the tree once. A group's targets must share their
# compile flags: the groups follow the folders that set flags (src/, tests/).

set(TAVIK_PCH_CORE
  <algorithm> <chrono> <filesystem> <functional> <map> <memory> <optional> <string>
  <string_view> <vector>
  <nlohmann/json.hpp> <fmt/format.h> <spdlog/logger.h>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/io_context.hpp> <boost/asio/steady_timer.hpp> <boost/asio/use_awaitable.hpp>)
set(TAVIK_PCH_UI ${TAVIK_PCH_CORE}
  <ftxui/component/component.hpp> <ftxui/dom/elements.hpp> <ftxui/screen/string.hpp>)
set(TAVIK_PCH_TEST ${TAVIK_PCH_CORE} <gtest/gtest.h> <gmock/gmock.h>)
set(TAVIK_PCH_STANDIN <httplib.h> <nlohmann/json.hpp> <fmt/format.h>)

function(tavik_precompile target group)
  if(NOT TAVIK_PCH)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY TAVIK_PCH_OWNER_${group})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${TAVIK_PCH_${group}})
    set_property(GLOBAL PROPERTY TAVIK_PCH_OWNER_${group} ${target})
  endif()
endfunction()

# clang stamps a precompiled header with its build time, which would make
# every compile against it a ccache miss.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
endif()
