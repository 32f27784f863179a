// Anchors the platform library while its system-specific files come and go;
// the layer's own code lives in the folder of each operating system.
namespace veyra::platform {}
