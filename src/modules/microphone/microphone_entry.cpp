// The one symbol the microphone module exports; see microphone_module.h.
#include "platform/linux/microphone_module.h"
#include "platform/linux/system_microphone.h"

extern "C" __attribute__((visibility("default")))
const ondrevo::MicrophoneModuleEntry ondrevo_microphone_module{&ondrevo::makeSystemMicrophone};
