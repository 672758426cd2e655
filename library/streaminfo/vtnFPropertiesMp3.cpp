/*
 * Turns what TMPEGaudio reads from a file into the TMpegInfo summary, then into display texts and
 * TFileProperties. ReadMpegInfo presets the summary, and fills it only when the reader reports a
 * valid stream. It maps the reader's version, layer and mode texts back to enums.
 * SetMpegFileProperties copies the summary into the properties, using MpegChannelsText and
 * MpegAdditionalPropertyName for the texts.
 */
#include "vtnFPropertiesMp3.h"

#include "vtnFPropertiesMpegAudio.h"
#include "vtnTagData.h"

namespace quillora {

void ReadMpegInfo(const std::filesystem::path& fileName, TMpegInfo& info) {
  info = TMpegInfo();
  info.MPEG_Audio_version_ID = TMpegAudioVersion::MPEG_2;
  info.BitDepth = 16;
  TMPEGaudio mpeg;
  // No exception is caught here, so an error from opening the file reaches the caller.
  mpeg.ReadFromFile(fileName);
  if (!mpeg.Valid()) {
    info.InfoReaded = false;
    return;
  }
  info.InfoReaded = true;
  const std::u16string version = mpeg.Version();
  // Any other text, "MPEG ?" included, becomes MPEG_2; likewise "Layer ?" becomes Layer III and
  // "Unknown" mode becomes Stereo.
  if (version == u"MPEG 2.5")
    info.MPEG_Audio_version_ID = TMpegAudioVersion::MPEG_2_5;
  else if (version == u"MPEG 1")
    info.MPEG_Audio_version_ID = TMpegAudioVersion::MPEG_1;
  else
    info.MPEG_Audio_version_ID = TMpegAudioVersion::MPEG_2;
  info.VBR = mpeg.VBR().Found;
  info.Size = mpeg.FileLength();
  info.Bitrate = mpeg.BitRate();
  info.Sampling_rate = mpeg.SampleRate();
  const TMpegFrameData& frame = mpeg.Frame();
  // ProtectionBit is true when the header's protection bit is 0, which is when a CRC follows the
  // header.
  info.CRC_bit = frame.ProtectionBit;
  info.Private_bit = frame.PrivateBit;
  info.Copyright_bit = frame.CopyrightBit;
  info.Original_bit = frame.OriginalBit;
  const std::u16string layer = mpeg.Layer();
  if (layer == u"Layer II")
    info.Layer_description = TMpegLayer::Layer_II;
  else if (layer == u"Layer I")
    info.Layer_description = TMpegLayer::Layer_I;
  else
    info.Layer_description = TMpegLayer::Layer_III;
  const std::u16string mode = mpeg.ChannelMode();
  if (mode == u"Joint Stereo")
    info.Channel_Mode = TMpegChannelMode::Joint_stereo;
  else if (mode == u"Dual Channel")
    info.Channel_Mode = TMpegChannelMode::Dual_channel;
  else if (mode == u"Mono")
    info.Channel_Mode = TMpegChannelMode::Mono;
  else
    info.Channel_Mode = TMpegChannelMode::Stereo;
  // The frame's emphasis is not read into the summary; it is set to none.
  info.Emphasis = TMpegEmphasis::none;
  info.PlayTime = mpeg.Duration();
  // For LAME this can carry a version, such as "LAME 3.99", when the vendor mark holds digits in
  // that form.
  info.Encoder = mpeg.Encoder();
}

std::u16string MpegChannelsText(TMpegChannelMode mode) {
  switch (mode) {
    case TMpegChannelMode::Joint_stereo: return u"joint stereo";
    case TMpegChannelMode::Dual_channel: return u"dual channel";
    case TMpegChannelMode::Mono: return u"mono";
    default: return u"stereo";
  }
}

std::u16string MpegAdditionalPropertyName(const TMpegInfo& info) {
  std::u16string s;
  switch (info.MPEG_Audio_version_ID) {
    case TMpegAudioVersion::MPEG_1: s = u"MPEG-1 "; break;
    case TMpegAudioVersion::MPEG_2_5: s = u"MPEG-2.5 "; break;
    default: s = u"MPEG-2 "; break;
  }
  switch (info.Layer_description) {
    case TMpegLayer::Layer_I: s += u"layer 1"; break;
    case TMpegLayer::Layer_II: s += u"layer 2"; break;
    default: s += u"layer 3"; break;
  }
  s += u"\r\n";
  s += info.CRC_bit ? u"CRC: yes; " : u"CRC: no; ";
  s += info.Copyright_bit ? u"Copyright: yes; " : u"Copyright: no; ";
  s += info.Private_bit ? u"Private: yes; " : u"Private: no; ";
  s += info.Original_bit ? u"Original: yes." : u"Original: no.";
  return s;
}

void SetMpegFileProperties(const TMpegInfo& info, TFileProperties& p) {
  p.AdditionalPropertyName = MpegAdditionalPropertyName(info);
  p.Encoder = info.Encoder;
  p.Channels = MpegChannelsText(info.Channel_Mode);
  p.Duration = info.PlayTime;
  p.Bitrate = info.Bitrate;
  p.IsVBR = info.VBR;
  p.Samplerate = info.Sampling_rate;
  p.FileSize = info.Size;
  // Always the preset 16, since the reader gives no bit depth.
  p.BitDepth = info.BitDepth;
}

}  // namespace quillora
