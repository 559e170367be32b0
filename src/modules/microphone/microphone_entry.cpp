// The one symbol the microphone module exports; see microphone_entry.h.
#include "modules/microphone/microphone_entry.h"

#include "modules/microphone/system_microphone.h"

extern "C" __attribute__((visibility("default")))
const ondrevo::MicrophoneModuleEntry ondrevo_microphone_module{&ondrevo::makeSystemMicrophone};
