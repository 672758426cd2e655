// The editor program's own texts: window and button captions, dialog titles
// and filters, and the string-table texts its windows format. One place, so
// the windows and the logic behind them show the same words.
#pragma once

namespace quillora::app {

// The application object's title.
inline constexpr char16_t kApplicationTitle[] = u"Quillora 2.3.6";
// Put in front of every window caption.
inline constexpr char16_t kCaptionPrefix[] = u"Quillora ";
// The damaged-file message of the editor's string table.
inline constexpr char16_t kAppDamagedFileMessage[] = u"不支持的格式或文件已损坏! \r\n错误：  %s \r\n文件：  %s";

// Tag editor captions (%s / %d filled by the caller).
inline constexpr char16_t kStrTagEditorMulti[] = u"标签编辑 [%d 文件(s)]";
inline constexpr char16_t kStrTagEditorSingle[] = u"标签编辑 [%s]";

// Tab pages, in order.
inline constexpr char16_t kPageGeneral[] = u"通用";
inline constexpr char16_t kPageLyrics[] = u"歌词";
inline constexpr char16_t kPageAdditional[] = u"附加";
inline constexpr char16_t kPageMoreAdditional[] = u"更多附加";
inline constexpr char16_t kPageSorting[] = u"分类";

// Other controls of the tag editor.
inline constexpr char16_t kLabelFileName[] = u"文件：";
inline constexpr char16_t kGroupFileInformation[] = u"文件信息：";
inline constexpr char16_t kCheckBoxPartOfACompilation[] = u"合并标签";
inline constexpr char16_t kCheckBoxPodcast[] = u"播客";
inline constexpr char16_t kButtonCheckAll[] = u"全部选择";
inline constexpr char16_t kButtonUncheckAll[] = u"全部取消选择";
inline constexpr char16_t kButtonClearAll[] = u"清除全部";
inline constexpr char16_t kButtonCopyFromId3Tag[] = u"从 I&D3v1 标签复制";
inline constexpr char16_t kButtonSaveAndPrev[] = u"保存并预览(&P)";
inline constexpr char16_t kButtonSave[] = u"保存(&S)";
inline constexpr char16_t kButtonCancel[] = u"取消(&C)";
inline constexpr char16_t kButtonRemoveTag[] = u"移除标签(&R)";
inline constexpr char16_t kButtonSaveAndNext[] = u"保存&下一个(&N)";
// Hint of the button at the right end of every link edit.
inline constexpr char16_t kHintOpenUrl[] = u"打开URL";
// The link edit's button caption (an ellipsis).
inline constexpr char16_t kLinkButtonCaption[] = u"\u2026";
// Question before removing the tags of the file on show.
inline constexpr char16_t kStrRemoveTagQuestion[] = u"从文件中移除标签?";

// File information lines (each ended by CR LF when shown).
inline constexpr char16_t kStrDuration[] = u"Duration: %s";
inline constexpr char16_t kStrBitrate[] = u"Bitrate: %d kbps %s";
inline constexpr char16_t kStrVbr[] = u"(VBR)";
inline constexpr char16_t kStrChannels[] = u"Channels: %s";
inline constexpr char16_t kStrSamplerate[] = u"Samplerate: %s";
inline constexpr char16_t kStrEncoder[] = u"Encoder: %s";

// Rating labels of the string table (the same English words as the library's defaults).
inline constexpr char16_t kStrRate5[] = u"5 Stars";
inline constexpr char16_t kStrRate4[] = u"4 Stars";
inline constexpr char16_t kStrRate3[] = u"3 Stars";
inline constexpr char16_t kStrRate2[] = u"2 Stars";
inline constexpr char16_t kStrRate1[] = u"1 Star";
inline constexpr char16_t kStrRate0[] = u"Unrated";

// The cover art box.
inline constexpr char16_t kGroupBoxCoverArt[] = u"艺术家";
inline constexpr char16_t kButtonAddCover[] = u"添加(&A)";
inline constexpr char16_t kButtonSaveCover[] = u"保存到文件(&F)";
inline constexpr char16_t kButtonRemoveCover[] = u"移除(&M)";
inline constexpr char16_t kStrPictureSize[] = u"Picture: %d x %d, %s";
inline constexpr char16_t kStrDropHere[] = u"Drag and drop cover art here";
inline constexpr char16_t kStrAddCoverTitle[] = u"查找艺术家图片文件.";
inline constexpr char16_t kStrAddCoverFilter[] =
    u"支持的图像文件 (jpg, bmp, png, gif)|*.jpg; *.jpeg; *.bmp; *.png; *.gif";
inline constexpr char16_t kStrSaveCoverTitle[] = u"保存艺术家图标到文件.";
inline constexpr char16_t kStrFileExistsOverwrite[] = u"文件: %s 已存在。是否覆盖?";

// The lyrics page.
inline constexpr char16_t kButtonLyricsLoad[] = u"从文本文件载入";
inline constexpr char16_t kButtonLyricsSave[] = u"保存为文本文件";
inline constexpr char16_t kButtonLyricsClear[] = u"清除";
inline constexpr char16_t kButtonLyricsRemoveLeadingSpaces[] = u"删除每行开始的空格";
inline constexpr char16_t kStrLoadLyricsTitle[] = u"查找歌词文件.";
inline constexpr char16_t kStrSaveLyricsTitle[] = u"保存歌词到文本文件";
inline constexpr char16_t kStrLyricsFilter[] = u"歌词文件 (txt)|*.txt";

}  // namespace quillora::app
