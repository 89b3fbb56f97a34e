# cmake -DCHECK=<check_layers.cmake> -DFIXTURE=<tree> -P expect_layer_faults.cmake
# The layer check must fail on the fixture tree and name exactly its faults.
execute_process(COMMAND "${CMAKE_COMMAND}" "-DROOT=${FIXTURE}" -P "${CHECK}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "the layer check passed a tree with upward includes:\n${out}")
endif()
set(expected
    "src/web/reaches_up.h (web) includes lib/startup.h (lib)"
    "src/shell/core/reaches_a_backend.cc (shell/core) includes shell/gtk/gtk_backend.h (shell/gtk)"
    "src/shell/os/reaches_the_core.cc (shell/os) includes shell/core/backend.h (shell/core)"
    "src/shell/linux/reaches_the_backend.cc (shell/linux) includes shell/gtk/gtk_backend.h (shell/gtk)"
    "config/reaches_sideways.cc (config) includes page/page.h (page)"
    "src/lib/platform.cc is backend-neutral and includes a platform header")
foreach(fault IN LISTS expected)
  string(FIND "${out}" "${fault}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the layer check did not report `${fault}`:\n${out}")
  endif()
endforeach()
foreach(allowed "web/url.h" "shell/core/app.h" "shell/core/app_config.h" "shell/base/result.h"
                "allowed.cc")
  string(FIND "${out}" "includes ${allowed}" at)
  string(FIND "${out}" "${allowed} (" at2)
  if(NOT at EQUAL -1 OR NOT at2 EQUAL -1)
    message(FATAL_ERROR "the layer check refused an allowed include `${allowed}`:\n${out}")
  endif()
endforeach()
