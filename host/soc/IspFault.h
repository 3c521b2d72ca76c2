#pragma once
// A sensor that does not answer its image processor, for tests.

namespace soc {

// While set, SOC_MPI_ISP_Run fails as the board's does when the processor
// gets no frames from its sensor; Init and Exit work on.
void RefuseIspRun(bool refuse);

} // namespace soc
