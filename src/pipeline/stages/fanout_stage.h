#pragma once

// The fanout stage: grid-array fanouts, plane fanouts of the poured nets and
// fine-pitch fanouts, each only when its switch is on, laid on the working
// board in that order. The fine-pitch fanouts become the options' pad
// fanouts, so every configuration after them knows the fanout vias.

#include "pipeline/stages/stage.h"

namespace router::pipeline {

[[nodiscard]] StageReport RunFanoutStage(StageContext& context);

}  // namespace router::pipeline
