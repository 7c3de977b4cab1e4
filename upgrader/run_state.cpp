/*
 * Instantiates the run state over std::atomic and defines the shared instance.
 */
#include "run_state_impl.h"

template class BasicRunState<std::atomic>;

RunState theRun;
